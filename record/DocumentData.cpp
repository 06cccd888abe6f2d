/*
 * Fills the lens table, derives the focal length from the selected lens, resets results and picks
 * the numbers the displays show. The mode copy m_wCurrentMode steers the resets and the display
 * accessors: it decides whether live Rayleigh data or ISO results are cleared, and whether a
 * display reads the record or the live buffers. The table has to be filled before a focal length
 * can be looked up, so the constructor does it.
 */
#include "record/DocumentData.h"

#include <algorithm>
#include <stdexcept>

namespace zel {

namespace {

int CheckedAxis(std::uint16_t axis)
{
    if (axis > 1) {
        throw std::out_of_range("axis index above 1");
    }
    return axis;
}

} // namespace

DocumentData::DocumentData()
{
    BuildLensTable();
}

void DocumentData::BuildLensTable()
{
    AppendLensTable(m_arrLens, m_params.m_fFocalLength);
}

void DocumentData::UpdateFocalLength()
{
    const std::int32_t i = m_params.m_nLensIndex;
    // The sign is tested before the cast to an unsigned type; with 14 entries, index 13 passes and
    // 14 throws.
    if (i < 0 || static_cast<std::size_t>(i) >= m_arrLens.size()) {
        throw std::invalid_argument("lens index outside the lens table");
    }
    // A copy, so the table entry itself cannot change here.
    CLens lens = m_arrLens[static_cast<std::size_t>(i)];
    if (lens.m_nID == kUserDefinedLensId) {
        m_params.m_fFocalLength = static_cast<float>(lens.m_dNominalFocalLength);
    } else {
        m_params.m_fFocalLength = lens.FocalLengthAt(m_params.m_fWavelength);
    }
}

void DocumentData::ClearResults()
{
    m_params.ResetMeasurement();
    if (m_wCurrentMode == kModeRayleigh) {
        for (int axis = 0; axis < 2; ++axis) {
            m_ray[axis] = RayleighResult{};
            if (m_pfProfileData[axis]) {
                // Only the amplitudes are zeroed; the buffer, its sample count and the positions
                // stay.
                std::fill_n(m_pfProfileData[axis].get(), m_nProfileSamples[axis], 0.0f);
            }
            m_fCurrentWidth[axis] = 0.0f;
        }
        return;
    }
    m_iso[0] = IsoResult{};
    m_iso[1] = IsoResult{};
    m_profileCompanion = {};
    m_imageCrops = {};
    // Counted after the reset, so the fill matches the locations the record then holds.
    const std::size_t locations = m_params.m_lstPosition.size();
    for (int axis = 0; axis < 2; ++axis) {
        auto& widths = m_params.m_lstWidth[axis];
        widths.insert(widths.begin(), locations, -1.0f);
    }
}

void DocumentData::ClearRayleighResults()
{
    // ClearResults chooses its branch by the mode copy, so Rayleigh mode is set for the call and
    // the saved mode put back afterwards.
    const std::uint16_t mode = m_wCurrentMode;
    m_wCurrentMode = kModeRayleigh;
    m_params.m_wMode = kModeRayleigh;
    ClearResults();
    m_wCurrentMode = mode;
    m_params.m_wMode = mode;
}

void DocumentData::ClearProfiles()
{
    for (int axis = 0; axis < 2; ++axis) {
        auto& amplitude = m_params.m_pfProfileAmplitude[axis];
        auto& position = m_params.m_pfProfilePosition[axis];
        std::fill(amplitude.begin(), amplitude.end(), 0.0f);
        std::fill(position.begin(), position.end(), 0.0f);
        m_params.m_fWaistWidth[axis] = 0.0f;
    }
}

float DocumentData::GetDisplayCentroid(std::uint16_t axis) const
{
    const int a = CheckedAxis(axis);
    return m_wCurrentMode == kModeIso ? m_params.m_fCentroid[a] : m_fCurrentCentroid[a];
}

float DocumentData::GetDisplayWidth(std::uint16_t axis) const
{
    const int a = CheckedAxis(axis);
    return m_wCurrentMode == kModeIso ? m_params.m_fWaistWidth[a] : m_fCurrentWidth[a];
}

std::int32_t DocumentData::GetProfileCount(std::uint16_t axis) const
{
    const int a = CheckedAxis(axis);
    // The count and both array accessors test the same mode, so they describe one profile only
    // while the mode stays unchanged between the calls.
    return static_cast<std::int32_t>(m_wCurrentMode == kModeIso ? m_params.m_nProfilePoints[a]
                                                                : m_nProfileSamples[a]);
}

const float* DocumentData::GetProfileAmplitude(std::uint16_t axis) const
{
    const int a = CheckedAxis(axis);
    return m_wCurrentMode == kModeIso ? m_params.m_pfProfileAmplitude[a].data()
                                      : m_pfProfileData[a].get();
}

const float* DocumentData::GetProfilePosition(std::uint16_t axis) const
{
    const int a = CheckedAxis(axis);
    return m_wCurrentMode == kModeIso ? m_params.m_pfProfilePosition[a].data()
                                      : m_pfProfilePositions[a].get();
}

} // namespace zel
