#pragma once
// The one seam between the runs and the head that measures the beam: the scanning-slit
// profiler (SlitRunHead, the profiler's calls in the order they have always had) or a camera
// (CameraRunHead.h). The runs ask the head for what they need at a stage position; what the
// head does for it, and what it tells the user when it fails, is the head's.
#include "sequencing/RunContext.h"

#include <cstdint>

namespace zel {

struct MeasurementSetup;

class RunHead {
public:
    virtual ~RunHead() = default;

    // The head's half of PrepareInstruments: the head reached (connected or opened once more
    // when it was lost). FALSE after a message that names the head and the reason.
    virtual BOOL Prepare(RunContext& run) = 0;
    // Before Measure & Compute's set-up: the head checked (the slit profiler's scan head).
    virtual void CheckBeforeRun(RunContext& run) = 0;
    // The set-up's part for the head (pulsed mode, rotation and pulse frequencies).
    virtual void ApplySetup(RunContext& run, const MeasurementSetup& setup) = 0;
    // Live acquisition on or off (the acquisition timer with it); one live reading of the
    // Alignment tab.
    virtual BOOL SetAcquisition(RunContext& run, BOOL on) = 0;
    virtual BOOL AcquisitionTick(RunContext& run) = 0;

    // Finds the beam at the stage's position (the profiler's beam finding; the camera's
    // exposure search). FALSE after the head's message.
    virtual BOOL FindBeam(RunContext& run) = 0;
    // Averages `count` readings of `axis` (0, 1, or 2 for both from the same readings) into
    // widths[axis] (µm), pooling their spread into the reading noise. FALSE when a reading
    // fails or a mean is not above 0; the caller reports it with ReportNoWidth.
    virtual BOOL AverageWidths(RunContext& run, int axis, std::uint16_t count, float widths[2]) = 0;
    // The waist step at the stage's position: the beam found, both profiles read and `axis`'s
    // width read into the live width. False when there is no width (the caller reports it).
    virtual bool ReadWaistWidth(RunContext& run, std::uint16_t axis) = 0;
    // After the waist's width of `axis`, unless "use previous settings" is set: the head's
    // settings into the record's gain, filter and sampling resolution.
    virtual void StoreWaistSettings(RunContext& run, std::uint16_t axis) = 0;
    // Tells the user that no width was read at `mm` (the head lost, or its reason).
    virtual void ReportNoWidth(RunContext& run, float mm) = 0;

    // The ISO run: its start (settings and kept profiles prepared), one location measured into
    // the record, and its end (the head's acquisition off, its window kept for the verdicts).
    enum class Location { measured, failed, cancelled };
    virtual void BeginIso(RunContext& run, bool usePrevious) = 0;
    // A failed location has ended the run (stage home, data reset, message shown); a
    // cancelled one has not: the run returns home.
    virtual Location MeasureIsoLocation(RunContext& run, std::uint16_t index, std::uint16_t total,
                                        bool usePrevious) = 0;
    // Every end of a run that may have left the head acquiring.
    virtual void StopAcquisition(RunContext& run) = 0;
    virtual void KeepWindow(RunContext& run) = 0;

    // Why the head cannot take the sweep; null when it can.
    virtual const char* SweepRefusal() const { return nullptr; }

    // The sweep with a head that takes frames of its own and stamps them (the camera), where
    // the slit profiler is polled for its revolutions instead. One frame of the sweep: when its
    // trigger was sent (the run clock, s), its own time stamp (ns of the head's clock; 0 when
    // it gives none) and exposure (µs), and its widths (µm) when it gives them.
    struct SweepFrame {
        double triggeredS = 0.0;
        std::uint64_t stampNs = 0;
        double exposureUs = 0.0;
        bool widths = false;
        float widthUm[2] = {0.0f, 0.0f};
    };
    virtual bool TakesSweepFrames() const { return false; }
    // At the sweep's start, with the stage standing there: the beam found, `setting` what every
    // plane is taken with, and how many frames a second the head gives while it measures them.
    // FALSE after the head's message.
    virtual BOOL BeginFrameSweep(RunContext&, ScanHeadSettings&, double& framesPerSecond)
    {
        framesPerSecond = 0.0;
        return FALSE;
    }
    // One frame taken while the stage moves and measured, the exposure then kept in range for
    // the next. False when no frame came (the reason for ReportNoWidth).
    virtual bool TakeSweepFrame(RunContext&, SweepFrame&) { return false; }
};

// The head of the run: the camera when the machine is configured with one, otherwise the slit
// profiler.
RunHead& HeadOf(RunContext& run);

// The scanning-slit profiler through the document's profiler connection.
class SlitRunHead final : public RunHead {
public:
    static SlitRunHead& Instance();

    BOOL Prepare(RunContext& run) override;
    void CheckBeforeRun(RunContext& run) override;
    void ApplySetup(RunContext& run, const MeasurementSetup& setup) override;
    BOOL SetAcquisition(RunContext& run, BOOL on) override;
    BOOL AcquisitionTick(RunContext& run) override;
    BOOL FindBeam(RunContext& run) override;
    BOOL AverageWidths(RunContext& run, int axis, std::uint16_t count, float widths[2]) override;
    bool ReadWaistWidth(RunContext& run, std::uint16_t axis) override;
    void StoreWaistSettings(RunContext& run, std::uint16_t axis) override;
    void ReportNoWidth(RunContext& run, float mm) override;
    void BeginIso(RunContext& run, bool usePrevious) override;
    Location MeasureIsoLocation(RunContext& run, std::uint16_t index, std::uint16_t total,
                                bool usePrevious) override;
    void StopAcquisition(RunContext& run) override;
    void KeepWindow(RunContext& run) override;
};

} // namespace zel
