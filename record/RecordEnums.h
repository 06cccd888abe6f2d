#pragma once
// Names for the numbers that the record carries and that the measurement file, the ASCII report
// and the automation interface carry as they are: the working mode, the beam-width method and
// the fit's result code. The numbers are part of those formats and never change; the record's
// fields keep their plain types, and these enums compare with them directly.
#include <cstdint>

namespace zel {

// CParameters::m_wMode, the document's mode copy, the automation property Mode.
enum WorkingMode : std::uint16_t {
    kModeAlignment = 1,
    kModeIso = 2,      // ISO M²: the locations list, the ISO run, the caustic fit
    kModeRayleigh = 3, // Rayleigh M²: the automated Rayleigh run
};

// CParameters::m_nBeamWidthMethod, the automation property BeamWidthMethod.
enum BeamWidthMethod : std::int32_t {
    kWidthSlit = 0,      // the clip diameter at 13.5 % of the peak
    kWidthFourSigma = 1, // four times the profile's standard deviation (ISO 11146)
};

// What FitAxis reports for one axis.
enum FitCode : std::int32_t {
    kFitNotComputed = 0, // the method was not run (the programs' own use; FitAxis never gives it)
    kFitComputed = 1,
    kFitBelowOne = -1,        // computed, but M² < 1; counted as success
    kFitWidthCount = -2,      // the width list does not hold one value per location
    kFitNotFinite = -3,       // a result is not finite (or M² below 0.5): both axes cleared
    kFitTooFewPositions = -4, // fewer than three distinct positions, or a singular fit
};

// Whether the fit failed (-2 to -4): its results are not shown. 1 and -1 leave results, 0 none
// to fail.
constexpr bool FitFailed(std::int32_t code)
{
    return code < kFitBelowOne;
}

} // namespace zel
