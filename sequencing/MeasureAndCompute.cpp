#include "sequencing/MeasureAndCompute.h"

#include "platform/automation/OleException.h"
#include "platform/oledate/OleDateTime.h"
#include "sequencing/IsoRun.h"
#include "sequencing/RayleighRun.h"
#include "sequencing/RunHead.h"
#include "sequencing/RunSteps.h"
#include "sequencing/SweepRun.h"
#include "sequencing/WaistMeasurement.h"

namespace zel {

void ApplyMeasurementSetup(RunContext& run, const MeasurementSetup& setup)
{
    DocumentData& data = run.data;
    CParameters& record = data.m_params;
    record.m_nLensIndex = setup.lensIndex;
    if (setup.lensIndex >= 0 && static_cast<std::size_t>(setup.lensIndex) < data.m_arrLens.size()) {
        data.UpdateFocalLength();
    }
    record.m_fFocalLength = setup.focalLength;
    record.m_fLensScanHeadDistance = setup.lensScanHeadDistance;
    record.m_fLaserLensDistance = setup.laserLensDistance;
    record.m_fWavelength = setup.wavelength;
    if (setup.applyToProfiler) {
        HeadOf(run).ApplySetup(run, setup);
    }
    record.m_bUsePreviousSettings = setup.usePreviousSettings ? TRUE : FALSE;
    record.m_strLaserType = setup.laserType;
    record.m_strOperator = setup.operatorName;
}

bool FitBothAxes(DocumentData& data, BOOL weighted)
{
    const std::int32_t x = data.FitAxis(0, weighted);
    const std::int32_t y = data.FitAxis(1, weighted);
    return !FitFailed(x) && !FitFailed(y);
}

MeasureOutcome MeasureAndCompute(RunContext& run, const MeasureRequest& request,
                                 MeasureObserver& observer)
{
    using Result = MeasureOutcome::Result;
    // The sweep measures as an ISO run does, into the same record.
    const bool iso = request.method != MeasureMethod::Rayleigh;
    HeadOf(run).CheckBeforeRun(run);
    ApplyMeasurementSetup(run, request.setup);
    if (iso) {
        run.data.ClearProfiles();
    }
    observer.RunStarting();
    const BOOL measured = request.method == MeasureMethod::Sweep ? MeasureSweep(run, request.sweep)
                          : iso                                  ? MeasureIso(run)
                                                                 : MeasureRayleigh(run);
    if (!measured) {
        return {Result::RunFailed};
    }
    if (!FitBothAxes(run.data, request.weightedFit)) {
        return {Result::FitFailed};
    }
    if (iso && request.waistMeasurement && !MeasureWaist(run)) {
        return {Result::WaistFailed};
    }
    COleDateTime& stamp = run.data.m_params.m_dtMeasurement;
    stamp = COleDateTime::GetCurrentTime();
    if (!stamp.GetAsFields()) {
        stamp.SetStatus(COleDateTime::invalid);
    }
    run.data.m_dHeadWindowStamp = stamp.m_dt;
    return {Result::Measured};
}

} // namespace zel
