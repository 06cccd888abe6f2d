/*
 * Drives the stage to each axis's fitted waist, reads the width there and stores it with the live
 * profile. MeasureWaist prepares the instruments once and runs MeasureAxisWaist per axis; the
 * failing exits of the latter send the stage home themselves, so the former only does so after
 * both axes succeed.
 */
#include "sequencing/WaistMeasurement.h"

#include "sequencing/IsoRun.h"
#include "sequencing/RunHead.h"
#include "sequencing/RunSteps.h"
#include "sequencing/RunTexts.h"

#include <algorithm>
#include <cmath>

namespace zel {

BOOL MeasureWaist(RunContext& run)
{
    const float* fit = run.data.m_fFitWaistPosition;
    const std::uint16_t first = fit[1] > fit[0] ? 0 : 1;
    if (!PrepareInstruments(run, true, true)) {
        return FALSE;
    }
    for (const std::uint16_t axis : {first, static_cast<std::uint16_t>(1 - first)}) {
        if (!MeasureAxisWaist(run, axis)) {
            return FALSE;
        }
    }
    HomeAfterRun(run);
    SetStatusText(run, "");
    return TRUE;
}

BOOL MeasureAxisWaist(RunContext& run, std::uint16_t axis)
{
    CParameters& p = run.data.m_params;
    // Cleared before any check, so an axis that then fails does not keep the profile and width of
    // an earlier measurement.
    std::fill(p.m_pfProfileAmplitude[axis].begin(), p.m_pfProfileAmplitude[axis].end(), 0.0f);
    std::fill(p.m_pfProfilePosition[axis].begin(), p.m_pfProfilePosition[axis].end(), 0.0f);
    p.m_fWaistWidth[axis] = 0.0f;

    const float z = run.data.m_fFitWaistPosition[axis] - p.m_fLensScanHeadDistance;
    const std::int32_t target = MmToSteps(z);
    // A NaN passes both comparisons as false and needs its own test.
    if (z > kRailEndMm || z < kRailStartMm || std::isnan(z)) {
        ReturnHome(run, kHomeWaistOutside);
        return FALSE;
    }
    // Compared in motor steps: when both waists round to the same step, the second axis is
    // measured without a move.
    if (target != run.state.m_nStagePosition) {
        SetStatusText(run, kStatusMovingToWaist);
        if (!MoveInRun(run, z)) {
            ReturnHome(run, kHomeCancel);
            return FALSE;
        }
    }
    if (CheckCancel(run)) {
        ReturnHome(run, kHomeCancel);
        return FALSE;
    }
    SetStatusText(run, kStatusMeasuringWaist);
    if (!HeadOf(run).ReadWaistWidth(run, axis)) {
        ReportNoWidth(run, z);
        ReturnHome(run, kHomeCancel);
        return FALSE;
    }
    // A cancel during the reading is caught before anything is stored.
    if (CheckCancel(run)) {
        ReturnHome(run, kHomeCancel);
        return FALSE;
    }
    CopyLiveProfile(run.data, axis);
    StoreAxisResult(run, axis, TRUE);
    SendHint(run, HINT_PROGRESS_STEP);
    return TRUE;
}

} // namespace zel
