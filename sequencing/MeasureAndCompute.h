#pragma once
// Measure & Compute as one use case, the same for the form's button and for the automation's
// Measure: the laser and lens set-up written into the record (and, outside the Alignment mode,
// the pulsed mode, rotation frequency and pulse frequency applied to the profiler), the scan head
// checked, the ISO or the Rayleigh run, the fit of both axes, the ISO run's optional waist step
// and the record's measurement time. What the form shows before, during and after it stays the
// form's.
#include "sequencing/RunContext.h"
#include "sequencing/SweepRun.h"

#include <cstdint>
#include <string>

namespace zel {

// The set-up the user entered, applied to the record before a run or on Validate.
struct MeasurementSetup {
    std::int32_t lensIndex = 0;
    float focalLength = 200.0f;         // mm
    float lensScanHeadDistance = 30.0f; // mm
    float laserLensDistance = 10.0f;    // mm
    float wavelength = 633.0f;          // nm
    bool pulsedLaser = false;
    float pulseRate = 10.0f;          // kHz
    float rotationFrequency = 10.0f;  // Hz
    bool usePreviousSettings = false; // ISO run: reuse each location's stored settings
    std::string laserType;
    std::string operatorName;
    // Outside the Alignment mode the profiler takes the pulsed mode and the frequencies too.
    bool applyToProfiler = true;
};

// Writes the set-up into the record: the lens index (with its focal length from the lens table
// when the index is in the table), then the focal length, distances, wavelength, the reuse flag
// and the texts; with applyToProfiler the pulsed mode, the rotation frequency when it differs
// from the record's, and the pulse frequency of a pulsed laser.
void ApplyMeasurementSetup(RunContext& run, const MeasurementSetup& setup);

enum class MeasureMethod { Iso, Rayleigh, Sweep };

struct MeasureRequest {
    MeasureMethod method = MeasureMethod::Iso;
    MeasurementSetup setup;
    // ISO run only: measure the waist after a successful fit.
    bool waistMeasurement = false;
    BOOL weightedFit = FALSE;
    // Sweep only.
    SweepRequest sweep;
};

struct MeasureOutcome {
    enum class Result {
        Measured,    // run, fit (and waist step) done; the record carries its time
        RunFailed,   // the run failed or was cancelled
        FitFailed,   // the run was done but an axis could not be fitted
        WaistFailed, // the ISO fit was done but the waist step failed
    };
    Result result = Result::RunFailed;
    // A failed sweep: the document holds the measurement it held before the run.
    bool documentKept = false;
    bool Succeeded() const { return result == Result::Measured; }
};

// Told of the moment between the set-up and the run, so that the form can clear its displays and
// mark itself measuring exactly there.
class MeasureObserver {
public:
    virtual ~MeasureObserver() = default;
    virtual void RunStarting() = 0;
};

// Whether both axes' fits stand: each FitAxis result is 1 or -1 (M² below 1 still counts).
bool FitBothAxes(DocumentData& data, BOOL weighted);

MeasureOutcome MeasureAndCompute(RunContext& run, const MeasureRequest& request,
                                 MeasureObserver& observer);

// The typed object of the automation's Measure hint: what the form is asked to run and what
// came of it.
struct MeasureHintCall {
    bool succeeded = false;
    // The automation's MeasureSweep: the sweep instead of the tab's method.
    const SweepRequest* sweep = nullptr;
};

} // namespace zel
