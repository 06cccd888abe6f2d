/*
 * Sets up, exchanges and clears the measurement record. The constructor gives the profile arrays
 * their full length, and the other methods keep it: the swap exchanges whole buffers and the reset
 * zeroes samples in place. The archive code depends on that length, as it reads samples straight
 * into these arrays without resizing them.
 */
#include "record/Parameters.h"

#include "platform/core/FatalExit.h"

#include <algorithm>
#include <new>

namespace zel {

CParameters::CParameters()
{
    try {
        for (int axis = 0; axis < 2; ++axis) {
            m_pfProfileAmplitude[axis].assign(kProfileCapacity, 0.0f);
            m_pfProfilePosition[axis].assign(kProfileCapacity, 0.0f);
        }
    } catch (const std::bad_alloc&) {
        FatalExit("The program doesn't have enough memory to run !");
    }
}

// A loaded record reaches its target through this swap, so a new member has to be added here too,
// or the target would keep its old value after a load. Vectors and strings exchange their contents
// without copying the samples.
void CParameters::Swap(CParameters& other) noexcept
{
    CParameters& a = *this;
    CParameters& b = other;
    using std::swap;
    swap(a.m_lstPosition, b.m_lstPosition);
    swap(a.m_lstWidth, b.m_lstWidth);
    swap(a.m_wReserved, b.m_wReserved);
    swap(a.m_fWavelength, b.m_fWavelength);
    swap(a.m_fLaserLensDistance, b.m_fLaserLensDistance);
    swap(a.m_fLensScanHeadDistance, b.m_fLensScanHeadDistance);
    swap(a.m_fRepRate, b.m_fRepRate);
    swap(a.m_fFocalLength, b.m_fFocalLength);
    swap(a.m_bPulsed, b.m_bPulsed);
    swap(a.m_fRotationFrequency, b.m_fRotationFrequency);
    swap(a.m_wGain, b.m_wGain);
    swap(a.m_fFilter, b.m_fFilter);
    swap(a.m_fSamplingResolution, b.m_fSamplingResolution);
    swap(a.m_fCentroidZero, b.m_fCentroidZero);
    swap(a.m_nProfilePoints, b.m_nProfilePoints);
    swap(a.m_fCentroid, b.m_fCentroid);
    swap(a.m_fWaistWidth, b.m_fWaistWidth);
    swap(a.m_pfProfileAmplitude, b.m_pfProfileAmplitude);
    swap(a.m_pfProfilePosition, b.m_pfProfilePosition);
    swap(a.m_strLaserType, b.m_strLaserType);
    swap(a.m_strOperator, b.m_strOperator);
    swap(a.m_dtMeasurement, b.m_dtMeasurement);
    swap(a.m_bUsePreviousSettings, b.m_bUsePreviousSettings);
    swap(a.m_lstSettings, b.m_lstSettings);
    swap(a.m_nBeamWidthMethod, b.m_nBeamWidthMethod);
    swap(a.m_wMode, b.m_wMode);
    // The file does not carry this flag or m_bWithoutLens, but the scratch record of a load starts
    // as a copy of the target, so swapping them leaves the target's values as they were.
    swap(a.m_bProfilerShown, b.m_bProfilerShown);
    swap(a.m_fRayWaistPosition, b.m_fRayWaistPosition);
    swap(a.m_fRayWaistWidth, b.m_fRayWaistWidth);
    swap(a.m_fRayZPlus, b.m_fRayZPlus);
    swap(a.m_fRayZMinus, b.m_fRayZMinus);
    swap(a.m_fRayDivergence, b.m_fRayDivergence);
    swap(a.m_fFocalDivergence, b.m_fFocalDivergence);
    swap(a.m_nLensIndex, b.m_nLensIndex);
    swap(a.m_bWithoutLens, b.m_bWithoutLens);
}

void CParameters::ResetMeasurement()
{
    // The modes clear separate data: this branch returns with profiles and widths untouched, and
    // the code below it leaves the Rayleigh values alone.
    if (m_wMode == kModeRayleigh) {
        for (int axis = 0; axis < 2; ++axis) {
            m_fRayWaistPosition[axis] = 0.0f;
            m_fRayWaistWidth[axis] = 0.0f;
            m_fRayZPlus[axis] = 0.0f;
            m_fRayZMinus[axis] = 0.0f;
            m_fRayDivergence[axis] = 0.0f;
            m_fFocalDivergence[axis] = 0.0f;
        }
        return;
    }
    for (int axis = 0; axis < 2; ++axis) {
        // Filled rather than cleared, so that the array keeps its kProfileCapacity samples.
        std::fill(m_pfProfileAmplitude[axis].begin(), m_pfProfileAmplitude[axis].end(), 0.0f);
        std::fill(m_pfProfilePosition[axis].begin(), m_pfProfilePosition[axis].end(), 0.0f);
        m_fWaistWidth[axis] = 0.0f;
        m_nProfilePoints[axis] = 0;
        m_fCentroid[axis] = 0.0f;
        // The width lists become empty while m_lstPosition stays, so after a reset there can be
        // positions without a width at the same index.
        m_lstWidth[axis].clear();
    }
    m_lstSettings.clear();
    m_bUsePreviousSettings = 0;
}

} // namespace zel
