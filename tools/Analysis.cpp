#include "tools/Analysis.h"

#include "tools/CausticPlot.h"

#include <utility>

namespace zel {

bool HoldsRayleighRun(const CParameters& p)
{
    for (int a = 0; a < 2; ++a)
        if (p.m_fRayWaistWidth[a] != 0.0f || p.m_fRayZPlus[a] != 0.0f ||
            p.m_fRayZMinus[a] != 0.0f || p.m_fFocalDivergence[a] != 0.0f)
            return true;
    return false;
}

AnalysisCodes ComputeBothMethods(DocumentData& doc, bool weighted)
{
    AnalysisCodes codes;
    codes.rayleighMeasured = HoldsRayleighRun(doc.m_params);
    const std::uint16_t recordMode = doc.m_params.m_wMode;
    doc.m_wCurrentMode = doc.m_params.m_wMode = 3;
    for (std::uint16_t axis = 0; axis < 2; ++axis)
        codes.rayleigh[axis] = doc.FitAxis(axis, weighted);

    doc.m_wCurrentMode = doc.m_params.m_wMode = 2;
    for (std::uint16_t axis = 0; axis < 2; ++axis) {
        codes.isoRecord[axis] = MeasuredLocationsOf(doc.m_params, axis, &codes.leftOut[axis]);
        std::swap(doc.m_params, codes.isoRecord[axis]);
        codes.iso[axis] = doc.FitAxis(axis, weighted);
        std::swap(doc.m_params, codes.isoRecord[axis]);
    }

    doc.m_wCurrentMode = doc.m_params.m_wMode = recordMode;
    return codes;
}

const char* CodeMeaning(std::int32_t code)
{
    switch (code) {
    case 1:
        return "computed";
    case -1:
        return "computed, M² below 1";
    case -2:
        return "the widths do not match the locations";
    case -3:
        return "a result is not a finite number";
    case -4:
        return "too few distinct positions or singular fit";
    default:
        return "not computed";
    }
}

bool Succeeded(const std::int32_t codes[2])
{
    return codes[0] >= -1 && codes[1] >= -1;
}

} // namespace zel
