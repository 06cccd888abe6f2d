#include "sequencing/SweepRun.h"

#include "record/FitUncertainty.h"
#include "record/Placement.h"
#include "sequencing/IsoRun.h"
#include "sequencing/RunHead.h"
#include "sequencing/RunSteps.h"
#include "sequencing/RunTexts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace zel {

namespace {

// The profiler is read this often (ms) while the stage moves: a revolution at 20 Hz lasts 50.
constexpr std::uint32_t kPollMs = 2;
// A revolution first seen by a read that came this long (s) after the read before it is not
// kept: when it appeared is not known well enough to place it.
constexpr double kLongestPollGap = 0.008;
// The longest the profiler may go without giving a width during a stretch (s).
constexpr double kLongestWithoutWidthS = 1.0;
// A move whose end is confirmed this much later (s, and by a tenth of its time) or earlier than
// the commanded motion says did not follow the speed setting.
constexpr double kTimingToleranceS = 0.25;

const char* const kStatusSweepForth = "Sweeping forth";
const char* const kStatusSweepBack = "Sweeping back";
const char* const kStatusSweepFinding = "Finding the beam for the sweep";
const char* const kStatusSweepQuick = "Sweeping once quickly to find the zones";
// Planes of the quick pass that finds the zones when no fit gives them.
constexpr double kQuickPassPlanes = 40.0;
// A head of frames is planned for this share of the rate it showed at the start: its frames
// come slower where an exposure is set again and when the machine is busy, and the sweep must
// keep the planes it was asked for.
constexpr double kFrameRateShare = 0.85;

double NowS(RunContext& run)
{
    return static_cast<double>(run.clock.TickCount()) / 1000.0;
}

// The waist (stage mm) and Rayleigh length behind the lens of each axis from the record's data.
} // namespace

namespace {

struct Pass {
    CommandedMotion motion;
    std::vector<bool> slowMove; // per move of the motion
    std::vector<SweepPlane> planes;
    // With a head that takes its own frames, each plane's frame: its time stamp places it
    // (PlaceFrames), not the moment it was seen.
    std::vector<FrameTimes> frames;
};

// Each plane of a head's own frames at the middle of its frame's exposure on the run clock.
void PlaceFrames(Pass& pass)
{
    if (pass.frames.size() != pass.planes.size()) {
        return;
    }
    const std::vector<double> mids = FrameMidExposures(pass.frames);
    for (std::size_t i = 0; i < mids.size(); ++i) {
        pass.planes[i].seenS = mids[i];
    }
}

} // namespace

namespace {

// Ends a sweep that cannot go on: the move under way brought to its end, acquisition off, the
// stage home with the measured data reset, then `message` (none for a cancel).
void SetSweepTracking(RunContext& run, BOOL on)
{
    if (run.profiler.m_pProfiler && !HeadOf(run).TakesSweepFrames()) {
        run.connection.ApplyTrackGain(on);
        run.connection.ApplyTrackFilter(on);
    }
}

// The sweep gets one plane per revolution: the head turns at its highest rotation frequency,
// in pulsed mode at most kMaxPulsedSweepHz. The head stays there after the sweep (the record
// says at which frequency its planes were taken). A head that refuses keeps its frequency, and
// the plan's speeds follow whichever it turns at.
void TurnTheHeadAtItsHighestFrequency(RunContext& run)
{
    const float* offered = nullptr;
    std::uint16_t count = 0;
    if (!run.profiler.m_pProfiler || !run.connection.GetRotationFrequencies(&offered, &count)) {
        return;
    }
    const bool pulsed = run.data.m_params.m_bPulsed == 1;
    float best = 0.0f;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (offered[i] > best && (!pulsed || offered[i] <= kMaxPulsedSweepHz)) {
            best = offered[i];
        }
    }
    if (best > run.data.m_params.m_fRotationFrequency) {
        run.connection.ApplyRotationFrequency(best);
    }
}

BOOL FailSweep(RunContext& run, bool moving, const std::string& message)
{
    if (moving) {
        run.motion.FinishMove(false);
    }
    SetSweepTracking(run, FALSE);
    HeadOf(run).StopAcquisition(run);
    ReturnHome(run, kHomeCancel);
    if (!message.empty()) {
        run.messages.ShowMessage(message, MB_ICONERROR);
    }
    SendHint(run, HINT_LOCATION_DONE);
    return FALSE;
}

// Ended: the stretch has ended the sweep with the head's message.
enum class StretchResult { Done, Cancelled, ProfilerFailed, MotionFailed, OffTime, Ended };

// A head that takes its own frames gives the planes until `end` (the run clock, s): each frame
// with widths is one, placed later by its time stamp. No frame starts that would end after
// `end` by the last frame's time, so that the stretch ends when its move does (a frame takes
// long on a busy machine). A head that gives no frame, or none with widths for
// kLongestWithoutWidthS, ends the sweep with its reason.
StretchResult TakeFrames(RunContext& run, Pass& pass, bool slow, double end)
{
    RunHead& head = HeadOf(run);
    double lastWidth = NowS(run);
    double frameS = 0.0;
    while (NowS(run) + frameS < end) {
        if (CheckCancel(run)) {
            return StretchResult::Cancelled;
        }
        RunHead::SweepFrame frame;
        const double before = NowS(run);
        const bool taken = head.TakeSweepFrame(run, frame);
        const double t = NowS(run);
        frameS = t - before;
        if (!taken || (!frame.widths && t - lastWidth > kLongestWithoutWidthS)) {
            const auto at = static_cast<float>(pass.motion.PositionAt(t));
            FailSweep(run, true, "");
            head.ReportNoWidth(run, at);
            return StretchResult::Ended;
        }
        if (!frame.widths || !std::isfinite(frame.widthUm[0]) || !std::isfinite(frame.widthUm[1]) ||
            !(frame.widthUm[0] > 0.0f) || !(frame.widthUm[1] > 0.0f)) {
            continue;
        }
        lastWidth = t;
        SweepPlane plane;
        plane.seenS = frame.triggeredS;
        plane.widthUm[0] = frame.widthUm[0];
        plane.widthUm[1] = frame.widthUm[1];
        pass.planes.push_back(plane);
        pass.frames.push_back({frame.triggeredS, frame.stampNs, frame.exposureUs});
        if (slow) {
            SendHint(run, HINT_PROGRESS_STEP);
        }
    }
    return StretchResult::Done;
}

// One stretch: the move sent, the profiler read every kPollMs until the commanded end, each new
// revolution (both axes' widths changed) kept with the time it was first seen.
StretchResult RunStretch(RunContext& run, Pass& pass, const SweepRequest& request,
                         const SpeedProfile& profile, bool slow, double toMm, bool timed)
{
    const std::int32_t target = MmToSteps(static_cast<float>(toMm));
    const double from = run.state.m_nStagePosition / kSweepStepsPerMm;
    const double sent = NowS(run);
    const CommandedMove move =
        CommandedMoveFor(sent, from, target / kSweepStepsPerMm, profile, request.machine);
    if (!run.motion.StartMove(target, profile)) {
        return StretchResult::MotionFailed;
    }
    pass.motion.Add(move);
    pass.slowMove.push_back(slow);
    double lastPoll = -std::numeric_limits<double>::infinity();
    double lastWidth = sent;
    float last[2] = {run.data.m_fCurrentWidth[0], run.data.m_fCurrentWidth[1]};
    int polls = 0;
    const double planned = move.Duration();
    // A timed stretch asks for the end early: a stage that answers at once has already stopped
    // and moved faster than commanded.
    const double early = timed ? kSweepEarlyShare * planned + kSweepEarlyS : 0.0;
    const double end = sent + planned - early;
    if (HeadOf(run).TakesSweepFrames()) {
        if (const StretchResult taken = TakeFrames(run, pass, slow, end);
            taken != StretchResult::Done) {
            return taken;
        }
    }
    while (!HeadOf(run).TakesSweepFrames() && NowS(run) < end) {
        if (++polls % 10 == 0 && CheckCancel(run)) {
            return StretchResult::Cancelled;
        }
        run.clock.Sleep(kPollMs);
        const double t = NowS(run);
        // A revolution without a width (a beam too faint there for the gain found at the
        // waist) gives no plane; a profiler that gives none for a whole second, or is lost,
        // ends the sweep.
        if (!run.connection.ReadBeamWidths(0) || !run.connection.ReadBeamWidths(1)) {
            if (!run.profiler.m_pProfiler || t - lastWidth > kLongestWithoutWidthS) {
                return StretchResult::ProfilerFailed;
            }
            lastPoll = -std::numeric_limits<double>::infinity();
            continue;
        }
        lastWidth = t;
        const float w[2] = {run.data.m_fCurrentWidth[0], run.data.m_fCurrentWidth[1]};
        if (w[0] != last[0] && w[1] != last[1]) {
            if (t - lastPoll <= kLongestPollGap && std::isfinite(w[0]) && std::isfinite(w[1]) &&
                w[0] > 0.0f && w[1] > 0.0f) {
                SweepPlane plane;
                plane.seenS = t;
                plane.widthUm[0] = w[0];
                plane.widthUm[1] = w[1];
                pass.planes.push_back(plane);
                if (slow) {
                    SendHint(run, HINT_PROGRESS_STEP);
                }
            }
            last[0] = w[0];
            last[1] = w[1];
        }
        lastPoll = t;
    }
    const double asked = NowS(run);
    // The next stretch, or the way home, sends its own profile at once.
    if (!run.motion.FinishMove(false, false)) {
        return StretchResult::MotionFailed;
    }
    run.state.m_nStagePosition = target;
    const double answered = NowS(run);
    if (answered - sent > planned * 1.1 + kTimingToleranceS ||
        (timed && answered - asked < 0.5 * (sent + planned - asked))) {
        return StretchResult::OffTime;
    }
    return StretchResult::Done;
}

std::string OffTimeMessage()
{
    return std::string(kTextMotionFailed) +
           "\nThe stage did not keep to the sweep's commanded motion: check the values "
           "SweepSpeedUnit and SweepRampUnit of the machine configuration (a bench that runs "
           "faster than real time cannot be swept).";
}

// A stretch that did not end as commanded ends the sweep with its reason.
BOOL FailStretch(RunContext& run, StretchResult result, double toMm)
{
    switch (result) {
    case StretchResult::Cancelled:
        return FailSweep(run, true, "");
    case StretchResult::ProfilerFailed:
        return FailSweep(run, true,
                         run.profiler.m_pProfiler ? std::string(kTextProfilerFailed) +
                                                        "\nNo beam width was read during the sweep."
                                                  : kTextProfilerLost);
    case StretchResult::MotionFailed: {
        char doing[64];
        std::snprintf(doing, sizeof doing, "Sweeping to %.6g mm", toMm);
        return FailSweep(run, false, MotionFailureMessage(run.motion, doing));
    }
    case StretchResult::OffTime:
        return FailSweep(run, false, OffTimeMessage());
    case StretchResult::Ended:
        return FALSE;
    case StretchResult::Done:
        break;
    }
    return TRUE;
}

// Index of the move under way at `t`, or -1 before the first.
int MoveIndexAt(const CommandedMotion& motion, double t)
{
    int index = -1;
    for (std::size_t i = 0; i < motion.Moves().size(); ++i) {
        if (motion.Moves()[i].sentS <= t) {
            index = static_cast<int>(i);
        }
    }
    return index;
}

// A kept plane: the position of its revolution's middle, and where each slit crossed.
struct Kept {
    double position;
    float width[2];
    double axisPosition[2];
};

// The record has one position per location, but the X slit crosses half a revolution before the
// Y slit: at speed, a good part of a millimetre apart. Each axis's caustic is fitted at its own
// crossings, and each width carried along it to the plane's position (scaled by the fitted
// diameter's ratio, so that its noise stays its own).
void CarryWidthsToPlanePositions(std::vector<Kept>& kept, const CParameters& setup)
{
    for (int axis = 0; axis < 2; ++axis) {
        CParameters own = setup;
        own.m_lstPosition.clear();
        own.m_lstWidth[0].clear();
        own.m_lstWidth[1].clear();
        for (const Kept& k : kept) {
            own.m_lstPosition.push_back(static_cast<float>(k.axisPosition[axis]));
            own.m_lstWidth[0].push_back(k.width[0]);
            own.m_lstWidth[1].push_back(k.width[1]);
        }
        const IsoUncertainty u = EstimateIsoUncertainty(own, axis, false);
        if (!u.fitted) {
            continue;
        }
        const double* c = u.coefficients;
        const auto squared = [c, &setup](double stageMm) {
            const double z = stageMm + setup.m_fLensScanHeadDistance;
            return c[0] + c[1] * z + c[2] * z * z;
        };
        for (Kept& k : kept) {
            const double at = squared(k.axisPosition[axis]);
            const double to = squared(k.position);
            if (at > 0.0 && to > 0.0) {
                k.width[axis] = static_cast<float>(k.width[axis] * std::sqrt(to / at));
            }
        }
    }
}

// Leaves out planes until both axes meet the placement rule's "about half" in each zone (or a
// quarter of the planes is out): while a zone of an axis holds too few, the planes of that axis
// that lie in neither zone go first (they only raise the count each zone needs), then those of
// the crowded zone; of them, the plane closest to its neighbour. Returns how many went.
int BalanceZones(CParameters& p)
{
    const int n = static_cast<int>(p.m_lstPosition.size());
    int removed = 0;
    while (removed < n / 4) {
        int shortAxis = -1;
        bool nearCrowded = false;
        bool fromCrowded = false; // else from between the zones
        double waist = 0.0;
        double rayleigh = 0.0;
        for (int axis = 0; axis < 2 && shortAxis < 0; ++axis) {
            const IsoUncertainty u = EstimateIsoUncertainty(p, axis, false);
            if (!u.fitted) {
                return removed;
            }
            const PlacementCheck c =
                CheckPlacement(u.distances, u.values.waistBehindLens, u.values.rayleighBehindLens);
            const int needed = IsoZoneMinimum(c.locations);
            const bool between = c.locations > c.withinRayleigh + c.beyondTwoRayleigh;
            if (c.withinRayleigh < needed && (between || c.beyondTwoRayleigh > needed)) {
                shortAxis = axis;
                nearCrowded = false;
                fromCrowded = !between;
            } else if (c.beyondTwoRayleigh < needed && (between || c.withinRayleigh > needed)) {
                shortAxis = axis;
                nearCrowded = true;
                fromCrowded = !between;
            }
            waist = u.values.waistBehindLens - p.m_fLensScanHeadDistance;
            rayleigh = u.values.rayleighBehindLens;
        }
        if (shortAxis < 0) {
            return removed;
        }
        std::size_t drop = p.m_lstPosition.size();
        double closest = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < p.m_lstPosition.size(); ++i) {
            const double r = std::abs(p.m_lstPosition[i] - waist);
            const bool candidate = !fromCrowded  ? r > rayleigh && r <= 2.0 * rayleigh
                                   : nearCrowded ? r <= rayleigh
                                                 : r > 2.0 * rayleigh;
            if (!candidate) {
                continue;
            }
            double gap = std::numeric_limits<double>::infinity();
            if (i > 0) {
                gap = std::min<double>(gap, p.m_lstPosition[i] - p.m_lstPosition[i - 1]);
            }
            if (i + 1 < p.m_lstPosition.size()) {
                gap = std::min<double>(gap, p.m_lstPosition[i + 1] - p.m_lstPosition[i]);
            }
            if (gap < closest) {
                closest = gap;
                drop = i;
            }
        }
        if (drop == p.m_lstPosition.size()) {
            return removed;
        }
        p.m_lstPosition.erase(p.m_lstPosition.begin() + static_cast<long>(drop));
        for (int axis = 0; axis < 2; ++axis) {
            p.m_lstWidth[axis].erase(p.m_lstWidth[axis].begin() + static_cast<long>(drop));
        }
        p.m_lstSettings.erase(p.m_lstSettings.begin() + static_cast<long>(drop));
        ++removed;
    }
    return removed;
}

// The quick pass: without a fit that gives the zones, the stage first runs once through the
// range fast enough for about kQuickPassPlanes revolutions, and the caustic fitted on those
// planes (each placed half a revolution before it was seen: within a plane's spacing, which is
// all the zones need) gives the plan. The stage then stands at the range's end. Returns the
// stretch's result; a fit that gives no zones leaves `plan` as it was.
StretchResult QuickPass(RunContext& run, const SweepRequest& request, double hz, SweepPlan& plan)
{
    CParameters& p = run.data.m_params;
    const double speed = (plan.endMm - plan.startMm) * hz / kQuickPassPlanes;
    const double f = std::floor(speed * kSweepStepsPerMm / request.machine.speedUnit);
    const SpeedProfile quick{kSweepSlowRamp, kSweepSlowRamp,
                             static_cast<std::uint8_t>(std::clamp(f, 1.0, 255.0))};
    Pass pass;
    const StretchResult done = RunStretch(run, pass, request, quick, false, plan.endMm, false);
    if (done != StretchResult::Done) {
        return done;
    }
    PlaceFrames(pass);
    // A revolution's middle came half a revolution before it was seen; a frame stands placed.
    const double lead = pass.frames.empty() ? 0.5 / hz : 0.0;
    CParameters rough = p;
    rough.m_lstPosition.clear();
    rough.m_lstWidth[0].clear();
    rough.m_lstWidth[1].clear();
    for (const SweepPlane& plane : pass.planes) {
        const double t = plane.seenS - lead;
        if (pass.motion.VelocityAt(t) == 0.0) {
            continue;
        }
        rough.m_lstPosition.push_back(static_cast<float>(pass.motion.PositionAt(t)));
        rough.m_lstWidth[0].push_back(plane.widthUm[0]);
        rough.m_lstWidth[1].push_back(plane.widthUm[1]);
    }
    const SweepPlan zoned = PlanSweep(rough, request, static_cast<float>(hz));
    if (zoned.ok && zoned.zonesFromFit) {
        plan = zoned;
    }
    return StretchResult::Done;
}

// What a phase of the sweep leaves: nothing when the sweep goes on, otherwise its result (the
// phase has ended the run as its failure requires).
using SweepEnd = std::optional<BOOL>;

// The instruments, the head's frequency (`planesPerSecond`: the slit head's revolutions; a head
// of frames measures its rate at the start), the plan and its rail; the record's widths, kept
// profiles and image crops emptied for the planes to come.
SweepEnd PrepareSweep(RunContext& run, const SweepRequest& request, SweepPlan& plan,
                      double& planesPerSecond)
{
    CParameters& p = run.data.m_params;
    // Refused before anything moves (opening the controller may home the stage).
    if (const std::string problem = SweepPlaneCountProblem(request.planes); !problem.empty()) {
        run.messages.ShowMessage("The sweep cannot start: " + problem + ".", MB_ICONERROR);
        return FALSE;
    }
    if (!PrepareInstruments(run, true, true)) {
        return FALSE;
    }
    if (const char* refusal = HeadOf(run).SweepRefusal()) {
        run.messages.ShowMessage(refusal, MB_ICONERROR);
        return FALSE;
    }
    const bool frames = HeadOf(run).TakesSweepFrames();
    if (!frames) {
        TurnTheHeadAtItsHighestFrequency(run);
        if (!run.profiler.m_pProfiler) {
            return FailSweep(run, false, kTextProfilerLost);
        }
    }
    planesPerSecond = frames ? 0.0 : p.m_fRotationFrequency;
    // Its range does not depend on the rate; the speeds are planned again at the start.
    plan = PlanSweep(p, request, frames ? 1.0f : p.m_fRotationFrequency);
    if (!plan.ok) {
        run.messages.ShowMessage(std::string("The sweep cannot start: ") + plan.reason + ".",
                                 MB_ICONERROR);
        return FALSE;
    }
    if (!CheckRailPosition(run, static_cast<float>(plan.startMm)) ||
        !CheckRailPosition(run, static_cast<float>(plan.endMm))) {
        return FALSE;
    }
    p.m_lstWidth[0].clear();
    p.m_lstWidth[1].clear();
    p.m_lstSettings.clear();
    // The planes are read on the move and keep no profiles: those of an earlier run at other
    // locations go, so that no companion of another record is kept or saved with this one.
    run.data.m_profileCompanion = {};
    run.data.m_imageCrops = {};
    for (std::vector<bool>& wings : run.data.m_isoWingsReach) {
        wings.clear();
    }
    return std::nullopt;
}

// The beam found at the start, its profiles and the head's settings kept (`setting`, for every
// plane); the slit head's acquisition on and its tracking following the beam. A head of frames
// gives its rate there, and the plan's speeds follow it.
SweepEnd StartAtTheBeam(RunContext& run, const SweepRequest& request, SweepPlan& plan,
                        ScanHeadSettings& setting, double& planesPerSecond)
{
    CParameters& p = run.data.m_params;
    SetStatusText(run, kStatusSweepFinding);
    if (!MoveInRun(run, static_cast<float>(plan.startMm), &kSweepTopSpeed)) {
        return FailSweep(run, false, "");
    }
    RunHead& head = HeadOf(run);
    if (head.TakesSweepFrames()) {
        if (!head.BeginFrameSweep(run, setting, planesPerSecond)) {
            ReturnHome(run, kHomeCancel);
            SendHint(run, HINT_LOCATION_DONE);
            return FALSE;
        }
        planesPerSecond *= kFrameRateShare;
        const SweepPlan planned = PlanSweep(p, request, static_cast<float>(planesPerSecond));
        if (!planned.ok) {
            return FailSweep(run, false, "The sweep cannot start: " + planned.reason + ".");
        }
        plan = planned;
        for (std::uint16_t axis = 0; axis < 2; ++axis) {
            CopyLiveProfile(run.data, axis);
            p.m_fCentroid[axis] = run.data.m_fCurrentCentroid[axis];
        }
        return std::nullopt;
    }
    if (!AutoFindBeam(run)) {
        StopProfilerAcquisition(run);
        ReturnHome(run, kHomeBeamNotFound);
        SendHint(run, HINT_LOCATION_DONE);
        return FALSE;
    }
    for (std::uint16_t axis = 0; axis < 2; ++axis) {
        CopyLiveProfile(run.data, axis);
        p.m_fCentroid[axis] = run.data.m_fCurrentCentroid[axis];
    }
    for (std::uint16_t axis = 0; axis < 2; ++axis) {
        setting.fSamplingResolution = run.connection.ReadSamplingResolution(axis);
        setting.wGain[axis] = run.connection.ReadGain(axis);
        setting.fFilter[axis] = run.connection.ReadFilter(axis);
    }
    if (!WriteProfilerAcquisition(run, TRUE)) {
        return FailSweep(run, false, kTextProfilerLost);
    }
    // The beam grows threefold from the waist to the far zones: the profiler's own gain and
    // filter tracking keep its peak in range (as the Alignment tab's Track Beam does).
    SetSweepTracking(run, TRUE);
    return std::nullopt;
}

// Without zones from a fit, a quick pass over the range finds them; the stage is then back at
// the start.
SweepEnd FindTheZones(RunContext& run, const SweepRequest& request, double planesPerSecond,
                      SweepPlan& plan)
{
    if (plan.zonesFromFit) {
        return std::nullopt;
    }
    SetStatusText(run, kStatusSweepQuick);
    const StretchResult quick = QuickPass(run, request, planesPerSecond, plan);
    if (quick != StretchResult::Done) {
        return FailStretch(run, quick, plan.endMm);
    }
    if (!CheckRailPosition(run, static_cast<float>(plan.startMm)) ||
        !CheckRailPosition(run, static_cast<float>(plan.endMm))) {
        return FailSweep(run, false, "");
    }
    if (!MoveInRun(run, static_cast<float>(plan.startMm), &kSweepTopSpeed)) {
        return FailSweep(run, false, "");
    }
    return std::nullopt;
}

// Whether a plane crossed at `t` (the run clock) was crossed in a slow stretch while the stage
// moved: the planes the record keeps; the fast gaps lie between the zones that the placement
// counts.
bool CrossedInASlowMove(const Pass& pass, double t)
{
    const int move = MoveIndexAt(pass.motion, t);
    return move >= 0 && pass.slowMove[static_cast<std::size_t>(move)] &&
           pass.motion.VelocityAt(t) != 0.0;
}

// The planes of `pass` so far that the record will keep, each placed half a revolution and
// kSweepReadLatencyS before it was seen (a frame at its trigger): the delay is measured only
// once both ways are swept, and a latency that is not allowed for counts planes that the
// record will not keep.
double PlanesKeptSoFar(const Pass& pass, double planesPerSecond)
{
    const double lead = pass.frames.empty() ? 0.5 / planesPerSecond + kSweepReadLatencyS : 0.0;
    double kept = 0.0;
    for (const SweepPlane& plane : pass.planes) {
        kept += CrossedInASlowMove(pass, plane.seenS - lead) ? 1.0 : 0.0;
    }
    return kept;
}

// Forth and back over the plan's stretches, the planes read on the move into `pass`. The way
// back goes as slowly as the planes that the way forth lost ask.
SweepEnd SweepForthAndBack(RunContext& run, const SweepRequest& request, const SweepPlan& plan,
                           double planesPerSecond, Pass& pass)
{
    const std::size_t n = plan.forth.size();
    bool timedSlow = false;
    bool timedFast = false;
    SpeedProfile slowProfile = plan.slow;
    for (int direction = 0; direction < 2; ++direction) {
        SetStatusText(run, direction == 0 ? kStatusSweepForth : kStatusSweepBack);
        if (direction == 1) {
            slowProfile.f =
                SlowSpeedForTheWayBack(plan, request.machine, static_cast<float>(planesPerSecond),
                                       PlanesKeptSoFar(pass, planesPerSecond));
        }
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = direction == 0 ? k : n - 1 - k;
            const double to = direction == 0 ? plan.forth[i].toMm
                                             : (i == 0 ? plan.startMm : plan.forth[i - 1].toMm);
            const bool slow = plan.forth[i].slow;
            bool& timedYet = slow ? timedSlow : timedFast;
            const bool timed = !timedYet;
            timedYet = true;
            const StretchResult done =
                RunStretch(run, pass, request, slow ? slowProfile : plan.fast, slow, to, timed);
            if (done != StretchResult::Done) {
                return FailStretch(run, done, to);
            }
        }
    }
    return std::nullopt;
}

// The planes placed at the stage positions where they were crossed, those of the slow
// stretches kept in the record in position order, each with `setting`; `delay` is what the
// placement measured.
SweepEnd KeepThePlanes(RunContext& run, const Pass& pass, const ScanHeadSettings& setting,
                       SweepDelay& delay)
{
    CParameters& p = run.data.m_params;
    delay = MeasureSweepDelay(pass.planes, pass.motion, p);
    if (!delay.measured) {
        return FailSweep(run, true, "The sweep could not place its planes: " + delay.reason + ".");
    }
    std::vector<Kept> kept;
    for (const SweepPlane& plane : pass.planes) {
        const double t = plane.seenS - delay.seconds;
        if (!CrossedInASlowMove(pass, t)) {
            continue;
        }
        Kept k{pass.motion.PositionAt(t), {plane.widthUm[0], plane.widthUm[1]}, {}};
        // Both widths of a frame come from the same exposure: their axes share its position.
        for (int axis = 0; axis < 2; ++axis) {
            k.axisPosition[axis] =
                pass.frames.empty() ? pass.motion.PositionAt(plane.seenS - delay.axisSeconds[axis])
                                    : k.position;
        }
        kept.push_back(k);
    }
    CarryWidthsToPlanePositions(kept, p);
    std::sort(kept.begin(), kept.end(),
              [](const Kept& a, const Kept& b) { return a.position < b.position; });
    p.m_lstPosition.clear();
    for (const Kept& k : kept) {
        p.m_lstPosition.push_back(static_cast<float>(k.position));
        p.m_lstWidth[0].push_back(k.width[0]);
        p.m_lstWidth[1].push_back(k.width[1]);
        p.m_lstSettings.push_back(setting);
    }
    if (p.m_lstPosition.size() < static_cast<std::size_t>(kIsoMinimumLocations)) {
        return FailSweep(run, true,
                         "The sweep kept fewer than 10 planes: the head turned too slowly for "
                         "the range.");
    }
    return std::nullopt;
}

void FillReport(const CParameters& p, const SweepRequest& request, const SweepPlan& plan,
                const SweepDelay& delay, int setAside, SweepReport& report)
{
    const double slowSpeed = CommandedMoveFor(0.0, 0.0, 1.0, plan.slow, request.machine).speed;
    report.planes = static_cast<int>(p.m_lstPosition.size());
    report.planesSetAside = setAside;
    report.delaySeconds = delay.seconds;
    report.delaySigmaSeconds = delay.sigmaSeconds;
    // The polling's 2 ms and the clock's 1 ms, evenly spread.
    const double pollSigma = std::hypot(kPollMs / 1000.0, 0.001) / std::sqrt(12.0);
    report.positionSigmaMm = slowSpeed * std::hypot(delay.sigmaSeconds, pollSigma);
    report.slowSpeed = slowSpeed;
    report.startMm = plan.startMm;
    report.endMm = plan.endMm;
}

} // namespace

BOOL MeasureSweep(RunContext& run, const SweepRequest& request, SweepReport* report)
{
    SweepPlan plan;
    double planesPerSecond = 0.0;
    if (SweepEnd end = PrepareSweep(run, request, plan, planesPerSecond)) {
        return *end;
    }
    // The beam is found at the start; the profiler's tracking then follows it.
    ScanHeadSettings setting{};
    if (SweepEnd end = StartAtTheBeam(run, request, plan, setting, planesPerSecond)) {
        return *end;
    }
    if (SweepEnd end = FindTheZones(run, request, planesPerSecond, plan)) {
        return *end;
    }
    Pass pass;
    if (SweepEnd end = SweepForthAndBack(run, request, plan, planesPerSecond, pass)) {
        return *end;
    }
    PlaceFrames(pass);
    SetSweepTracking(run, FALSE);
    HeadOf(run).StopAcquisition(run);
    // The way home starts as the passes end, at the top speed, and the planes are placed while
    // the stage travels; at home the home check usually spares the homing program.
    run.motion.StartMove(0, kSweepTopSpeed);

    SweepDelay delay;
    if (SweepEnd end = KeepThePlanes(run, pass, setting, delay)) {
        return *end;
    }
    CParameters& p = run.data.m_params;
    const int setAside = BalanceZones(p);
    if (!pass.frames.empty()) {
        // Every plane's integration area lay on the sensor (a frame whose area leaves it gives
        // no widths): the window verdict is judged against the sensor.
        for (std::vector<bool>& wings : run.data.m_isoWingsReach) {
            wings.assign(p.m_lstPosition.size(), false);
        }
        HeadOf(run).KeepWindow(run);
    }
    if (!run.motion.FinishMove(false)) {
        return FailStretch(run, StretchResult::MotionFailed, 0.0);
    }
    SendHint(run, HINT_LOCATION_DONE);
    HomeAfterRun(run);
    SetStatusText(run, "");
    if (report) {
        FillReport(p, request, plan, delay, setAside, *report);
    }
    return TRUE;
}

} // namespace zel
