#pragma once
// The sweep run: the caustic measured on the fly. The stage moves from the start of the range to
// its end and back without stopping at locations, slowly through the zones where ISO 11146 wants
// planes (within the Rayleigh length of the waist and beyond twice it on each side) and fast
// through the gaps between them; the profiler is read much faster than the head turns, and each
// new revolution's widths make one plane, placed by the position scheme of SweepTiming. The
// record then holds one location per plane, as an ISO run's, so the fit, the uncertainty and the
// placement verdict work on it unchanged. Works on a RunContext like the other runs.
#include "instruments/motion/MotionProtocol.h"
#include "sequencing/RunContext.h"
#include "sequencing/SweepTiming.h"

#include <string>
#include <vector>

namespace zel {

// Motor steps per mm of stage travel (1600 steps per 12.7 mm turn of the lead screw).
inline constexpr double kSweepStepsPerMm = 1600.0 / 12.7;
// The slow stretches' ramps (R and S); at the bench's unit about 800 mm/s².
inline constexpr std::uint8_t kSweepSlowRamp = 200;

// The controller's top speed with its steepest ramps: the fast stretches, the move to the
// start and the way home. The protocol changes a profile only between moves (R, S and F are
// sent before "P"; nothing in it says a profile sent during a move applies to that move), so
// every change of speed is a stop: the move's end waited for, then the next profile and move.
inline constexpr SpeedProfile kSweepTopSpeed{255, 255, 255};

// The first slow and the first fast stretch ask for their end this share of their time (plus
// kSweepEarlyS) before the commanded end, so that a stage faster than commanded shows; the
// revolutions of that last part are not read.
inline constexpr double kSweepEarlyShare = 0.15;
inline constexpr double kSweepEarlyS = 0.03;
// The revolutions that end a slow stretch are seen only after its end, while the stage stops
// (the end's query, the user bits, the next profile and move on the line), and a revolution
// first seen by a late poll cannot be placed: those the way forth lost, the way back makes up
// with planes of its own, at most this many more than the way forth lost.
inline constexpr double kSweepBackMarginPlanes = 1.0;
// The head's read latency (s) allowed for when the way forth's planes are counted.
inline constexpr double kSweepReadLatencyS = 0.03;

// Planes per axis, forth and back together, when the caller asks for 0.
inline constexpr long kSweepDefaultPlanes = 100;
// The plane counts a sweep takes: 0 for kSweepDefaultPlanes, or 10 (kIsoMinimumLocations) to
// this many.
inline constexpr long kSweepMaximumPlanes = 1000;

// Why a sweep does not take `planes`; empty when it does.
std::string SweepPlaneCountProblem(long planes);

// How the controller turns its profile bytes into motion: the top speed is F × speedUnit
// steps/s and the ramps R × rampUnit and S × rampUnit steps/s² (0: at once). The document takes
// them from the machine configuration (values "SweepSpeedUnit" and "SweepRampUnit" under the
// Parameters key); the defaults are those of the bench's controller.
struct SweepMachine {
    double speedUnit = 100.0;
    double rampUnit = 500.0;
};

// The move the controller makes from `fromMm` to `toMm` with `profile`, sent at `sentS`.
CommandedMove CommandedMoveFor(double sentS, double fromMm, double toMm,
                               const SpeedProfile& profile, const SweepMachine& machine);

struct SweepRequest {
    // Stage range, mm; both 0: from the beam (the record's last fit, else its location list).
    float startMm = 0.0f;
    float endMm = 0.0f;
    long planes = 0; // 0: kSweepDefaultPlanes
    SweepMachine machine;
};

// One stretch of a pass: to `toMm` at the slow speed (planes kept) or the fast one.
struct SweepStretch {
    double toMm = 0.0;
    bool slow = true;
};

struct SweepPlan {
    bool ok = false;
    std::string reason; // why there is no plan, when not ok
    double startMm = 0.0;
    double endMm = 0.0;
    std::vector<SweepStretch> forth; // from startMm to endMm; the way back runs them reversed
    SpeedProfile slow;
    SpeedProfile fast;
    // The planes to keep before the placement's balance sets some aside (at least those asked).
    double planesToKeep = 0.0;
    // The zones came from the record's fit; otherwise the whole range is slow, and the sweep
    // first runs a quick pass through it to find them.
    bool zonesFromFit = false;
};

// The plan for `request` on `record` (its last fit gives the zones when it has one) with the
// head at `rotationHz`. The slow speed is the fastest of the controller's speed unit whose slow
// moves, both passes with their ramps, last the revolutions that keep the plane count asked for
// and those that are not kept (the first slow stretch's early end, half a revolution at every
// slow stretch's end); the way back may go slower (SlowSpeedForTheWayBack).
SweepPlan PlanSweep(const CParameters& record, const SweepRequest& request, float rotationHz);

// The revolutions at `rotationHz` that the plan's slow moves at speed byte `f` (its slow ramps)
// last over `passes` passes, less the first slow stretch's early end when `early`.
double SlowRevolutions(const SweepPlan& plan, const SweepMachine& machine, float rotationHz,
                       std::uint8_t f, int passes, bool early);
// The fastest speed byte whose slow moves last at least `revolutions` (1 when none does).
std::uint8_t SlowSpeedFor(const SweepPlan& plan, const SweepMachine& machine, float rotationHz,
                          double revolutions, int passes, bool early);

// The way back's speed byte once the way forth kept `keptForth` planes: its slow moves last the
// revolutions of the planes still to keep, of those the way forth lost beyond its early end and
// kSweepBackMarginPlanes; never faster than the plan's slow speed.
std::uint8_t SlowSpeedForTheWayBack(const SweepPlan& plan, const SweepMachine& machine,
                                    float rotationHz, double keptForth);

// The least time (s) the plan's motion can take on the controller: from home to the start, the
// promised planes' revolutions at `rotationHz` in the slow stretches, the fast stretches both
// ways at the top speed with its ramps, and the way home at the top speed. The stops between
// stretches cost the serial line's bytes on top (none on a line that takes no time).
double SweepFloorSeconds(const SweepPlan& plan, const SweepRequest& request, float rotationHz);

// What the sweep found beside the record.
struct SweepReport {
    int planes = 0;         // kept in the record
    int planesSetAside = 0; // left out so that the zones hold about half each
    double delaySeconds = 0.0;
    double delaySigmaSeconds = 0.0;
    // σ of a plane's position from the delay's σ at the slow speed, and from the polling.
    double positionSigmaMm = 0.0;
    double slowSpeed = 0.0; // mm/s
    double startMm = 0.0;
    double endMm = 0.0;
};

// The highest rotation frequency a sweep turns the head at in pulsed mode.
inline constexpr float kMaxPulsedSweepHz = 10.0f;

// The head is first set to its highest rotation frequency (in pulsed mode at most
// kMaxPulsedSweepHz), and stays there; the plan follows the frequency it then turns at.
// TRUE when the sweep was done, its timing measured and the stage sent home; the record then
// holds the planes (positions ascending, widths of both axes, one scan-head setting per plane).
// FALSE after a cancel or a failure (the stage home, the measured data reset, a message that
// names the cause). Each kept plane sends HINT_PROGRESS_STEP as it is seen.
BOOL MeasureSweep(RunContext& run, const SweepRequest& request, SweepReport* report = nullptr);

} // namespace zel
