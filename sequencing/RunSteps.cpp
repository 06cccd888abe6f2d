/*
 * Carries out the steps that the measurement runs are built from: moving and homing the stage,
 * finding the beam, averaging widths and reporting failures. The steps work on a borrowed
 * RunContext, and head-specific work goes through HeadOf to the configured head or to the slit
 * profiler, whose SlitRunHead methods are here. The stage position in the run state is what was
 * last commanded; MoveInRun and the homing paths update it, and MoveClass sorts the next move by
 * its distance from it. The profiler can be lost in the middle of a step, so its pointer is tested
 * again along the way.
 */
#include "sequencing/RunSteps.h"

#include "instruments/profiler/ProfilerAutomation.h"
#include "platform/automation/OleException.h"
#include "record/StageSteps.h"
#include "sequencing/MeasureAndCompute.h"
#include "sequencing/RunHead.h"
#include "sequencing/RunTexts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace zel {

namespace {

// The homing that follows a return to position 0 at the end of a manual move or a mode change.
void CheckHomeAfterMove(RunContext& run)
{
    if (!run.motion.CheckHome()) {
        run.motion.AutoStart();
        run.messages.ShowMessage(kTextMotionFailed, MB_ICONINFORMATION);
    }
}

} // namespace

// One revolution at 10 Hz gives 100 ms. A rotation frequency of 0 gives an infinity or NaN, and a
// negative one a negative time; those come back as 0, so the wait is skipped rather than endless.
std::uint32_t RevolutionMs(float revolutions, float hertz)
{
    const float ms = revolutions * 1000.0f / hertz;
    if (!std::isfinite(ms) || ms <= 0.0f) {
        return 0;
    }
    // Converting a float too large for the integer type is undefined, so it is capped first. The
    // limit rounds up to 2^32 as a float, which is why the test is >= and not >.
    if (ms >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(ms);
}

std::int32_t MmToSteps(float mm)
{
    return StageSteps(mm);
}

// Sorts a move by its length in steps, from 0 for the longest to 3 for the shortest, with −1 when
// there is nothing to move. From 1000 to 1040 is 40 steps and gives 2; from 1000 to 1629 is 629
// steps and still gives 1, and one step more gives 0.
int MoveClass(std::int32_t targetSteps, std::int32_t fromSteps)
{
    // Subtracted in 64 bits, as the difference of two 32-bit positions can overflow 32 bits.
    const std::int64_t d = std::llabs(std::int64_t{targetSteps} - std::int64_t{fromSteps});
    if (d == 0) {
        return -1;
    }
    if (d <= 10) {
        return 3;
    }
    if (d <= 50) {
        return 2;
    }
    if (d <= 629) {
        return 1;
    }
    return 0;
}

int MoveClass(RunContext& run, std::int32_t targetSteps)
{
    return MoveClass(targetSteps, run.state.m_nStagePosition);
}

void SendHint(RunContext& run, long hint)
{
    run.views.UpdateAllViews(nullptr, hint, nullptr);
}

void SetStatusText(RunContext& run, const char* text)
{
    run.status.SetStatusText(0, text);
}

void HandleProfilerError(RunContext& run, const COleException& error)
{
    run.connection.HandleAutomationError(error);
}

bool WriteProfilerAcquisition(RunContext& run, BOOL on)
{
    if (!run.profiler.m_pProfiler) {
        return false;
    }
    try {
        run.profiler.m_pProfiler->SetObAsDataAcquisition(on);
        return true;
    } catch (const COleException& error) {
        HandleProfilerError(run, error);
        return false;
    }
}

// FALSE can mean that acquisition is off or that it could not be read; the caller cannot tell
// which.
BOOL ReadProfilerAcquisition(RunContext& run)
{
    if (!run.profiler.m_pProfiler) {
        return FALSE;
    }
    try {
        return run.profiler.m_pProfiler->GetObAsDataAcquisition() ? TRUE : FALSE;
    } catch (const COleException& error) {
        HandleProfilerError(run, error);
        return FALSE;
    }
}

// A read is due when waiting for another tick would pass the end of the revolution. At 5 Hz that
// is once the time since the last read plus one tick exceeds 200 ms. Without a usable frequency,
// NaN included, each tick reads.
bool NewRevolutionDue(float rotationHz, std::uint64_t sinceReadMs)
{
    if (!(rotationHz > 0.0f)) {
        return true;
    }
    const double revolutionMs = 1000.0 / static_cast<double>(rotationHz);
    return static_cast<double>(sinceReadMs + kAcquisitionTickMs) > revolutionMs;
}

BOOL AcquisitionTick(RunContext& run)
{
    return HeadOf(run).AcquisitionTick(run);
}

BOOL SlitRunHead::SetAcquisition(RunContext& run, BOOL on)
{
    return run.connection.SetAcquisition(on);
}

BOOL SlitRunHead::AcquisitionTick(RunContext& run)
{
    const std::uint64_t now = run.clock.TickCount();
    // Before the first read there is no time to compare with, so that tick goes straight on to
    // read. A skipped tick returns TRUE, since nothing failed.
    if (run.state.m_bLiveRead &&
        !NewRevolutionDue(run.data.m_params.m_fRotationFrequency, now - run.state.m_nLiveReadMs)) {
        return TRUE;
    }
    run.state.m_bLiveRead = true;
    // Set before the read, so the interval runs from start to start and a failed read also waits
    // for the next revolution.
    run.state.m_nLiveReadMs = now;
    const BOOL ok = run.connection.AcquireProfiles();
    if (!ok) {
        // A profiler that was lost took acquisition with it, and the live view waits for it to
        // come back; one that is still there refused the read, and acquisition stops.
        if (run.profiler.m_pProfiler) {
            SetAcquisition(run, FALSE);
        }
        // The live view shows that it stopped (and, without a profiler, that it is gone).
        SendHint(run, HINT_NEW_PROFILES);
    }
    return ok;
}

void SetMode(RunContext& run, std::uint16_t mode)
{
    run.data.m_wCurrentMode = mode;
    run.data.m_params.m_wMode = mode;
    if (mode == kModeAlignment) {
        HeadOf(run).SetAcquisition(run, TRUE);
        run.connection.ApplyTrackFilter(run.state.m_bTracking);
        run.connection.ApplyTrackGain(run.state.m_bTracking);
        return;
    }
    HeadOf(run).SetAcquisition(run, FALSE);
    run.connection.ApplyTrackFilter(FALSE);
    run.connection.ApplyTrackGain(FALSE);
    if (run.state.m_nStagePosition != 0) {
        // MoveClass measures from the stored position, so it must be worked out before that is set
        // to 0; afterwards it would see no move and give −1.
        run.motion.GoPosition(0, MoveClass(run, 0));
        run.state.m_nStagePosition = 0;
        CheckHomeAfterMove(run);
    }
}

std::string MotionFailureMessage(const CMotionCtrl& motion, const std::string& doing)
{
    std::string text = kTextMotionFailed;
    text += "\n";
    text += doing;
    const std::string& reason = motion.FailureText();
    text += ": ";
    text += reason.empty()
                ? "the operation failed (state " + std::to_string(motion.MotionState) + ")"
                : reason;
    text += ".";
    return text;
}

// The motion controller comes first, and when it cannot be opened the head is not touched. An open
// port that has vanished is treated like a closed one.
BOOL PrepareInstruments(RunContext& run, bool motion, bool profiler)
{
    if (motion && (!run.motion.IsOpen() || run.motion.PortVanished())) {
        if (!run.motion.ReopenIfClosed()) {
            const std::string& port = run.motion.PortName();
            run.messages.ShowMessage(
                MotionFailureMessage(run.motion,
                                     "Opening the motion controller" +
                                         (port.empty() ? std::string() : " on " + port)),
                MB_ICONERROR);
            return FALSE;
        }
        // The open homes a stage that is not at home.
        run.state.m_nStagePosition = 0;
    }
    return profiler ? HeadOf(run).Prepare(run) : TRUE;
}

RunHead& HeadOf(RunContext& run)
{
    return run.head ? *run.head : SlitRunHead::Instance();
}

// The class holds no data of its own, so one shared object serves whichever run asks; what it
// works on comes in the RunContext.
SlitRunHead& SlitRunHead::Instance()
{
    static SlitRunHead head;
    return head;
}

BOOL SlitRunHead::Prepare(RunContext& run)
{
    if (!run.profiler.m_pProfiler &&
        (!run.connection.EnsureProfiler() || !run.profiler.m_pProfiler)) {
        run.messages.ShowMessage(kTextProfilerNotConnected, MB_ICONERROR);
        return FALSE;
    }
    return TRUE;
}

void SlitRunHead::CheckBeforeRun(RunContext& run)
{
    // A profiler that was started again is connected afresh before the run uses it.
    run.connection.ReconnectIfLost();
    try {
        run.connection.SelectScanHead(TRUE);
    } catch (const COleException& error) {
        HandleProfilerError(run, error);
    }
}

void SlitRunHead::ApplySetup(RunContext& run, const MeasurementSetup& setup)
{
    run.connection.ApplyPulsedMode(setup.pulsedLaser ? TRUE : FALSE);
    // Compared with the record, so the set-up must reach the head before the record takes the new
    // frequency; otherwise the two are equal and nothing is sent.
    if (setup.rotationFrequency != run.data.m_params.m_fRotationFrequency) {
        run.connection.ApplyRotationFrequency(setup.rotationFrequency);
    }
    if (setup.pulsedLaser) {
        run.connection.ApplyPulseFrequency(setup.pulseRate);
    }
}

void SlitRunHead::StoreWaistSettings(RunContext& run, std::uint16_t axis)
{
    CParameters& p = run.data.m_params;
    p.m_wGain[axis] = run.connection.ReadGain(axis);
    p.m_fFilter[axis] = run.connection.ReadFilter(axis);
    // The record has one sampling resolution for both axes, so the axis stored last decides it.
    p.m_fSamplingResolution = run.connection.ReadSamplingResolution(axis);
}

BOOL SlitRunHead::FindBeam(RunContext& run)
{
    return AutoFindBeam(run);
}

BOOL SlitRunHead::AverageWidths(RunContext& run, int axis, std::uint16_t count, float widths[2])
{
    return axis == 2 ? AverageBothWidths(run, count, widths)
                     : AverageWidth(run, static_cast<std::uint16_t>(axis), count, widths);
}

bool SlitRunHead::ReadWaistWidth(RunContext& run, std::uint16_t axis)
{
    AutoFindBeam(run);
    run.connection.AcquireProfiles();
    // Only a width read here, now, is the waist's width.
    run.data.m_fCurrentWidth[axis] = 0.0f;
    return ReadWidthsAllowingNoise(run, axis,
                                   RevolutionMs(1.0f, run.data.m_params.m_fRotationFrequency)) &&
           run.data.m_fCurrentWidth[axis] > 0.0f;
}

namespace {

// Shows the place of the move just sent until its computed end.
void ShowMoving(RunContext& run, std::int32_t target, const SpeedProfile& profile,
                const SweepMachine& machine)
{
    const double sentMs = static_cast<double>(run.clock.TickCount());
    // The stored position is still the start of the move, since MoveInRun replaces it after the
    // move has ended.
    const CommandedMove move = CommandedMoveFor(0.0, StepsToMm(run.state.m_nStagePosition),
                                                StepsToMm(target), profile, machine);
    for (;;) {
        const double t = (static_cast<double>(run.clock.TickCount()) - sentMs) / 1000.0;
        run.state.m_dStageMovingMm = move.PositionAt(t);
        SendHint(run, HINT_STAGE_MOVING);
        if (t >= move.Duration()) {
            return;
        }
        // Sleeps for what is left of the move, within 1 and 100 ms: 250 ms left gives 100, 40 ms
        // left gives 40. The lower limit keeps a remainder below 1 ms from becoming a sleep of 0.
        run.clock.Sleep(static_cast<std::uint32_t>(
            std::clamp((move.Duration() - t) * 1000.0, 1.0, static_cast<double>(kStageShownMs))));
    }
}

} // namespace

BOOL MoveInRun(RunContext& run, float mm, const SpeedProfile* profile, const SweepMachine* shown)
{
    const std::int32_t target = MmToSteps(mm);
    bool moved = false;
    if (profile) {
        // As GoPosition does: a move whose write failed shows in the wait for its end.
        const bool sent = run.motion.StartMove(target, *profile);
        if (sent && shown) {
            ShowMoving(run, target, *profile, *shown);
        }
        moved = run.motion.FinishMove(true);
    } else {
        moved = run.motion.GoPosition(target, MoveClass(run, target));
    }
    if (!moved) {
        char doing[64];
        std::snprintf(doing, sizeof doing, "Moving to %.6g mm", static_cast<double>(mm));
        run.messages.ShowMessage(MotionFailureMessage(run.motion, doing), MB_ICONERROR);
        return FALSE;
    }
    run.state.m_nStagePosition = target;
    return TRUE;
}

void ReportNoWidth(RunContext& run, float mm)
{
    HeadOf(run).ReportNoWidth(run, mm);
}

void SlitRunHead::ReportNoWidth(RunContext& run, float mm)
{
    if (!run.profiler.m_pProfiler) {
        run.messages.ShowMessage(kTextProfilerLost, MB_ICONERROR);
        return;
    }
    char text[128];
    std::snprintf(text, sizeof text, "%s\nNo beam width was read at %.6g mm.", kTextProfilerFailed,
                  static_cast<double>(mm));
    run.messages.ShowMessage(text, MB_ICONERROR);
}

BOOL FindBeam(RunContext& run)
{
    if (!PrepareInstruments(run, false, true)) {
        return FALSE;
    }
    return HeadOf(run).FindBeam(run);
}

void MoveStageTo(RunContext& run, float mm, const SweepMachine& machine)
{
    const std::int32_t target = MmToSteps(mm);
    if (target == run.state.m_nStagePosition && run.motion.IsOpen()) {
        return;
    }
    if (!PrepareInstruments(run, true, false)) {
        return;
    }
    // Tested again because reopening the controller homes the stage and sets the position to 0. A
    // request for 0 mm from 5000 steps is then already met.
    if (target == run.state.m_nStagePosition) {
        return;
    }
    run.waitCursor.Begin();
    HeadOf(run).SetAcquisition(run, FALSE);
    const std::optional<SpeedProfile> profile = PresetProfile(MoveClass(run, target));
    // Showing the stage on its way needs a speed profile and an open port; without them the move
    // runs through GoPosition and its progress is not shown.
    const BOOL moved = profile && run.motion.IsPortOpen() ? MoveInRun(run, mm, &*profile, &machine)
                                                          : MoveInRun(run, mm);
    if (!moved) {
        run.waitCursor.End();
        return;
    }
    if (target == 0) {
        CheckHomeAfterMove(run);
    }
    HeadOf(run).SetAcquisition(run, TRUE);
    run.waitCursor.End();
}

BOOL CheckCancel(RunContext& run)
{
    // The pump runs first, so a click still waiting in the queue can count in this check. Take
    // then clears the request, which is therefore reported once.
    run.cancelPump.PumpCancel();
    return run.state.m_cancel.Take() ? TRUE : FALSE;
}

void ReadingSpread::PoolInto(ReadingNoise& noise) const
{
    if (count < 2) {
        return;
    }
    const double mean = sum / count;
    // Sample deviation from the running sums. For 98, 100 and 102 the squares sum to 30008, less 3
    // · 100² leaves 8, over 2 is 4, so the deviation is 2. Rounding can push the difference
    // slightly below 0 for nearly equal readings, and max keeps the root from becoming NaN.
    noise.Add(mean, std::sqrt(std::max(squares - count * mean * mean, 0.0) / (count - 1)), count);
}

void KeepHeadWindow(RunContext& run)
{
    for (int axis = 0; axis < 2; ++axis) {
        run.data.m_fHeadWindowUm[axis] = run.profiler.m_fApertureWidth[axis];
    }
    run.data.m_dHeadWindowStamp = run.data.m_params.m_dtMeasurement.m_dt;
}

BOOL ReadWidthsAllowingNoise(RunContext& run, std::uint16_t axis, std::uint32_t revolutionMs)
{
    for (int attempt = 0;; ++attempt) {
        if (run.connection.ReadBeamWidths(axis))
            return TRUE;
        // At most kNoisyReadingRetries + 1 reads are made, one revolution apart, so that a retry
        // can see a new profile. A lost profiler ends the attempts at once, as waiting would not
        // help.
        if (attempt == kNoisyReadingRetries || !run.profiler.m_pProfiler)
            return FALSE;
        run.clock.Sleep(revolutionMs);
    }
}

BOOL AverageWidth(RunContext& run, std::uint16_t axis, std::uint16_t count, float widths[2])
{
    if (!run.profiler.m_pProfiler) {
        return FALSE;
    }
    // From here on acquisition is on, and each way out of the function has to turn it off again.
    if (!WriteProfilerAcquisition(run, TRUE)) {
        return FALSE;
    }
    widths[axis] = 0.0f;
    const std::uint32_t revolution = RevolutionMs(1.0f, run.data.m_params.m_fRotationFrequency);
    ReadingSpread spread;
    for (std::uint16_t i = 0; i < count; ++i) {
        run.clock.Sleep(revolution);
        if (!ReadWidthsAllowingNoise(run, axis, revolution)) {
            WriteProfilerAcquisition(run, FALSE);
            return FALSE;
        }
        widths[axis] += run.data.m_fCurrentWidth[axis];
        spread.Add(run.data.m_fCurrentWidth[axis]);
    }
    widths[axis] = widths[axis] / static_cast<float>(count);
    // Reached only after a full set of readings; a set cut short adds nothing to the noise.
    spread.PoolInto(run.data.m_readingNoise[axis]);
    WriteProfilerAcquisition(run, FALSE);
    return widths[axis] > 0.0f ? TRUE : FALSE;
}

BOOL AverageBothWidths(RunContext& run, std::uint16_t count, float widths[2])
{
    if (!run.profiler.m_pProfiler) {
        return FALSE;
    }
    if (!WriteProfilerAcquisition(run, TRUE)) {
        return FALSE;
    }
    widths[0] = widths[1] = 0.0f;
    const std::uint32_t revolution = RevolutionMs(1.0f, run.data.m_params.m_fRotationFrequency);
    ReadingSpread spread[2];
    for (std::uint16_t i = 0; i < count; ++i) {
        run.clock.Sleep(revolution);
        for (std::uint16_t axis = 0; axis < 2; ++axis) {
            // One wait per pass serves both axes, half the waiting of two AverageWidth calls. A
            // failure on either axis drops both, and neither spread is pooled.
            if (!ReadWidthsAllowingNoise(run, axis, revolution)) {
                WriteProfilerAcquisition(run, FALSE);
                return FALSE;
            }
            widths[axis] += run.data.m_fCurrentWidth[axis];
            spread[axis].Add(run.data.m_fCurrentWidth[axis]);
        }
    }
    for (std::uint16_t axis = 0; axis < 2; ++axis) {
        widths[axis] = widths[axis] / static_cast<float>(count);
        spread[axis].PoolInto(run.data.m_readingNoise[axis]);
    }
    WriteProfilerAcquisition(run, FALSE);
    return widths[0] > 0.0f && widths[1] > 0.0f ? TRUE : FALSE;
}

BOOL AutoFindBeam(RunContext& run)
{
    // With no profiler this passes, so in a Rayleigh run the width average fails next and
    // ReportNoWidth names the lost profiler.
    if (!run.profiler.m_pProfiler) {
        return TRUE;
    }
    try {
        if (run.profiler.m_pProfiler->ObAsAutoFindForZel() != 0) {
            run.messages.ShowMessage(kTextAutoFindFailed, MB_ICONERROR);
            return FALSE;
        }
        run.connection.FreeProfileBuffers();
        run.connection.SizeProfileBuffers();
        if (!run.connection.AcquireProfiles()) {
            // Turns a failed read into an exception, so it takes the same way through the catch as
            // a failed automation call.
            AfxThrowOleException(OLE_E_CANT_BINDTOSOURCE);
        }
        for (std::int16_t axis = 0; axis < 2; ++axis) {
            // The sizing or the read may have lost the connection.
            if (!run.profiler.m_pProfiler) {
                AfxThrowOleException(CO_E_OBJNOTCONNECTED);
            }
            CProfilerAutomation& profiler = *run.profiler.m_pProfiler;
            std::int16_t gain = static_cast<std::int16_t>(run.profiler.m_wCurrentGain[axis]);
            profiler.ObAsGetGain(axis, &gain);
            run.profiler.m_wCurrentGain[axis] = static_cast<std::uint16_t>(gain);
            profiler.ObAsGetFilter(axis, &run.profiler.m_fCurrentFilter[axis]);
            profiler.ObAsGetSamplingResolution(axis, &run.profiler.m_fCurrentSamplingResolution);
        }
        return TRUE;
    } catch (const COleException& error) {
        HandleProfilerError(run, error);
        return FALSE;
    }
}

BOOL CheckRailPosition(RunContext& run, float mm)
{
    // Both rail ends are allowed. NaN compares false with either limit, so it needs its own test
    // or it would go on to the move.
    if (mm < kRailStartMm || mm > kRailEndMm || std::isnan(mm)) {
        run.messages.ShowMessage(kTextOutsideRail, MB_ICONERROR);
        ReturnHome(run, kHomeCancel);
        SendHint(run, HINT_CLEAR_PROFILES);
        SetStatusText(run, kStatusReady);
        return FALSE;
    }
    return TRUE;
}

void ReturnHome(RunContext& run, short reason)
{
    run.state.m_nStagePosition = 0;
    SetStatusText(run, kStatusBackToHome);
    if (!run.motion.CheckHome()) {
        run.motion.AutoStart();
    }
    SetStatusText(run, "");
    const char* text = nullptr;
    // A profiler that failed has been disconnected with its own message: the beam was not
    // looked for, so "not found" would send the user to align a laser that is fine.
    if (reason == kHomeBeamNotFound && run.profiler.m_pProfiler) {
        text = kTextBeamNotFound;
    } else if (reason == kHomeWaistOutside) {
        text = kTextWaistOutOfLimits;
    }
    // A waist outside the limits keeps the results; the other reasons end a run before it is
    // complete, so its partial values are removed.
    if (reason != kHomeWaistOutside) {
        run.data.ClearResults();
    }
    if (text != nullptr) {
        run.messages.ShowMessage(text, MB_ICONWARNING);
    }
}

void HomeAfterRun(RunContext& run)
{
    SetStatusText(run, kStatusBackToHome);
    // The runs end away from home, so the home check usually fails; the homing program then
    // brings the stage back, and only a homing that fails or leaves the stage away from home is
    // a controller failure.
    if (!run.motion.CheckHome()) {
        const bool started = run.motion.AutoStart();
        const bool homed = started && run.motion.CheckHome();
        if (!homed) {
            // The controller's failure text first, then what failed and where the stage was left.
            const char* const doing = "Homing after the run";
            // Two failures are told apart: a program that ran without a failure text but left the
            // stage away from home, and one that did not start or for which the controller has a
            // reason.
            std::string text = started && run.motion.FailureText().empty()
                                   ? std::string(kTextMotionFailed) + "\n" + doing +
                                         ": the homing program ended, but the controller does "
                                         "not report the stage at home."
                                   : MotionFailureMessage(run.motion, doing);
            char where[160];
            std::snprintf(where, sizeof where,
                          " The stage did not reach home: it was left between home and %.6g mm, "
                          "where the run last sent it.",
                          static_cast<double>(run.state.m_nStagePosition) * kStageMmPerTurn /
                              kStageStepsPerTurn);
            run.messages.ShowMessage(text + where, MB_ICONINFORMATION);
        }
    }
    // Cleared last, because the message above gives the commanded position in mm, converted from
    // these steps.
    run.state.m_nStagePosition = 0;
}

} // namespace zel
