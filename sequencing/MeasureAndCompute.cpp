/*
 * Takes one measurement from the entered set-up to a time-stamped record. The set-up goes into the
 * document's record first, then the chosen run fills that record, the fit of both axes reads it,
 * and an optional waist step follows. Each stage needs the one before it, so the first failure
 * ends the sequence and its result names the stage. A sweep also carries a copy of the earlier
 * measurement, put back when its run fails.
 */
#include "sequencing/MeasureAndCompute.h"

#include "platform/automation/OleException.h"
#include "platform/oledate/OleDateTime.h"
#include "sequencing/IsoRun.h"
#include "sequencing/RayleighRun.h"
#include "sequencing/RunHead.h"
#include "sequencing/RunSteps.h"
#include "sequencing/SweepRun.h"
#include "sequencing/WaistMeasurement.h"

#include <optional>
#include <vector>

namespace zel {

void ApplyMeasurementSetup(RunContext& run, const MeasurementSetup& setup)
{
    DocumentData& data = run.data;
    CParameters& record = data.m_params;
    record.m_nLensIndex = setup.lensIndex;
    // An index outside the table is still stored in the record; only the lookup is skipped.
    if (setup.lensIndex >= 0 && static_cast<std::size_t>(setup.lensIndex) < data.m_arrLens.size()) {
        data.UpdateFocalLength();
    }
    // Written after the lens lookup so that the entered value has the last word: a table lens of
    // 200 mm with 198.5 entered leaves 198.5.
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
    // Both fits run before either result is judged, so a failure on X still leaves Y fitted.
    const std::int32_t x = data.FitAxis(0, weighted);
    const std::int32_t y = data.FitAxis(1, weighted);
    return !FitFailed(x) && !FitFailed(y);
}

namespace {

// What a sweep replaces in the document: the record with its locations, widths, settings and
// stored profiles, the ISO results and what the last run measured beside the record.
struct IsoMeasurement {
    CParameters record;
    IsoResult iso[2];
    float fitWaistPosition[2];
    bool resultsReady;
    ProfileCompanion profiles;
    ReadingNoise readingNoise[2];
    float headWindowUm[2];
    double headWindowStamp;
    std::vector<bool> wingsReach[2];
    ImageCrops imageCrops;

    explicit IsoMeasurement(const DocumentData& d)
        : record(d.m_params), iso{d.m_iso[0], d.m_iso[1]},
          fitWaistPosition{d.m_fFitWaistPosition[0], d.m_fFitWaistPosition[1]},
          resultsReady(d.m_bResultsReady),
          profiles(d.m_profileCompanion), readingNoise{d.m_readingNoise[0], d.m_readingNoise[1]},
          headWindowUm{d.m_fHeadWindowUm[0], d.m_fHeadWindowUm[1]},
          headWindowStamp(d.m_dHeadWindowStamp), wingsReach{d.m_isoWingsReach[0],
                                                            d.m_isoWingsReach[1]},
          imageCrops(d.m_imageCrops)
    {
    }

    // A further document field that a sweep changes needs a member, a copy in the constructor and
    // a line here; otherwise the failed sweep's value would stand beside the restored record.
    void PutBack(DocumentData& d) const
    {
        d.m_params = record;
        d.m_bResultsReady = resultsReady;
        d.m_profileCompanion = profiles;
        d.m_dHeadWindowStamp = headWindowStamp;
        d.m_imageCrops = imageCrops;
        for (int axis = 0; axis < 2; ++axis) {
            d.m_iso[axis] = iso[axis];
            d.m_fFitWaistPosition[axis] = fitWaistPosition[axis];
            d.m_readingNoise[axis] = readingNoise[axis];
            d.m_fHeadWindowUm[axis] = headWindowUm[axis];
            d.m_isoWingsReach[axis] = wingsReach[axis];
        }
    }
};

} // namespace

MeasureOutcome MeasureAndCompute(RunContext& run, const MeasureRequest& request,
                                 MeasureObserver& observer)
{
    using Result = MeasureOutcome::Result;
    // The sweep measures as an ISO run does, into the same record.
    const bool iso = request.method != MeasureMethod::Rayleigh;
    // Returns nothing, so it cannot stop the run from here, and it still sees the record as it was
    // before the new set-up.
    HeadOf(run).CheckBeforeRun(run);
    ApplyMeasurementSetup(run, request.setup);
    // The sweep is a measurement of our own beside the ISO run: one that fails or is refused
    // gives the document back as it was, with the set-up just applied.
    std::optional<IsoMeasurement> before;
    // The copy comes after the set-up and before the profiles are cleared, so putting it back
    // undoes the sweep but keeps what the user entered.
    if (request.method == MeasureMethod::Sweep) {
        before.emplace(run.data);
    }
    if (iso) {
        run.data.ClearProfiles();
    }
    observer.RunStarting();
    const BOOL measured = request.method == MeasureMethod::Sweep ? MeasureSweep(run, request.sweep)
                          : iso                                  ? MeasureIso(run)
                                                                 : MeasureRayleigh(run);
    if (!measured) {
        if (before) {
            before->PutBack(run.data);
            return {Result::RunFailed, true};
        }
        return {Result::RunFailed};
    }
    // Only a failed run restores the document: when a sweep's fit fails, its new data stay and
    // documentKept remains false.
    if (!FitBothAxes(run.data, request.weightedFit)) {
        return {Result::FitFailed};
    }
    // A failed waist step leaves the fit in place but returns before the measurement time is
    // written.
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
