#pragma once
// Where the stage stood when the slits crossed the beam during a sweep. The controller has no
// position query and the profiler's profiles carry no time, so the position comes from the
// motion Zel commanded (each move's send time, start, end, speed and ramps) evaluated at the time
// a new revolution's profile was first seen, less a delay. The delay (the half revolution from
// the crossing to the revolution's end, the profiler's read latency, the start of the move after
// its command) is one constant for all planes; it shifts every position by speed × delay in the
// direction of travel, so a sweep forth and back sees the waist shifted by opposite amounts:
// half their difference over the speed measures the delay, and the positions computed with it
// cancel it. Plain C++; the fit of the waist is the record's uncertainty estimate.
#include "record/Parameters.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// A trapezoidal move as commanded: from `fromMm` to `toMm`, sent at `sentS`, at up to `speed`
// (mm/s) with ramps of `acceleration` and `deceleration` (mm/s²; 0 or less: the motor starts or
// stops at once).
struct CommandedMove {
    double sentS = 0.0;
    double fromMm = 0.0;
    double toMm = 0.0;
    double speed = 1.0;
    double acceleration = 0.0;
    double deceleration = 0.0;

    // Seconds from the send to the end of the move.
    double Duration() const;
    // Position (mm) at time `t` (s, the send's clock): the start before the send, the end after
    // the move.
    double PositionAt(double t) const;
    // Signed speed (mm/s) at time `t`; 0 outside the move.
    double VelocityAt(double t) const;
};

// The moves of a sweep in the order they were sent; each begins where the one before ended.
class CommandedMotion {
public:
    void Add(const CommandedMove& move) { m_moves.push_back(move); }
    bool Empty() const { return m_moves.empty(); }
    const std::vector<CommandedMove>& Moves() const { return m_moves; }
    // Position and signed speed at `t` from the last move sent at or before it (the first move's
    // start before any was sent).
    double PositionAt(double t) const;
    double VelocityAt(double t) const;

private:
    const CommandedMove* MoveAt(double t) const;
    std::vector<CommandedMove> m_moves;
};

// One revolution's widths (µm per axis) and the time (s) its profile was first seen.
struct SweepPlane {
    double seenS = 0.0;
    float widthUm[2] = {0.0f, 0.0f};
};

// The measured delay between a crossing and the first sight of its profile.
struct SweepDelay {
    bool measured = false;
    double seconds = 0.0;
    double sigmaSeconds = 0.0; // one standard deviation, from the forth and back waists' σ
    double axisSeconds[2] = {0.0, 0.0}; // each slit's own delay
    std::string reason;                 // why no delay could be measured, when not
};

// The delay from the planes of a sweep forth and back: per axis, the waist fitted (as FitAxis
// fits it, unweighted) on the planes seen while the stage moved forward and on those seen while
// it moved back, with the positions of the motion at (seen − delay); the delay is refined until
// the two waists agree. The X slit crosses half a revolution before the Y slit, so each axis has
// its own delay; the result is the delay of the revolution's middle, their mean. `setup` gives
// the lens and wavelength. Not measured when either direction gives no waist.
SweepDelay MeasureSweepDelay(const std::vector<SweepPlane>& planes, const CommandedMotion& motion,
                             const CParameters& setup);

// A camera's frame as the sweep timed it: when its trigger was sent (the run clock, s), the
// camera's own time stamp of its exposure's start (ns of the camera's clock; 0 when it gives
// none) and the exposure (µs).
struct FrameTimes {
    double triggeredS = 0.0;
    std::uint64_t stampNs = 0;
    double exposureUs = 0.0;
};

// The middle of each frame's exposure on the run clock (s), in the frames' order. The camera's
// clock is carried onto the run clock by one offset, the median over the frames of the trigger's
// send less the stamp: what is left of the trigger's latency is a constant, which the sweep's
// delay takes up. Frames without a stamp take their trigger's time.
std::vector<double> FrameMidExposures(const std::vector<FrameTimes>& frames);

// The stage position (mm) of every plane with `delay`, in the planes' order.
std::vector<double> PlanePositions(const std::vector<SweepPlane>& planes,
                                   const CommandedMotion& motion, double delaySeconds);

} // namespace zel
