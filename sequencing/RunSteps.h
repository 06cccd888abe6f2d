#pragma once
// The pieces every measurement run shares, and the live acquisition of the Alignment tab: the
// acquisition tick, the working mode, manual stage moves, cancellation through the one-message
// pump, beam finding, width averaging, the millimetre-to-step conversion, the move-size class,
// the rail-travel guard and the return home that ends every run. Works on a RunContext.
#include "sequencing/RunContext.h"
#include "sequencing/SweepRun.h"

#include <cstdint>
#include <string>

namespace zel {

class COleException;

// Stage travel, mm, both ends included.
inline constexpr float kRailStartMm = 0.0f;
inline constexpr float kRailEndMm = 500.0f;

// Why a run returns home: 0 cancel or rail refusal (measured data reset, no message); 1 beam
// finding or measuring failed (reset, then "Could not find the beam! Align the laser.", unless
// the profiler failed and was disconnected: its own message says why); 3 a fitted waist outside
// the rail (no reset, "Waist is out of the measurement limits.").
enum HomeReason : short {
    kHomeCancel = 0,
    kHomeBeamNotFound = 1,
    kHomeWaistOutside = 3,
};

// Steps from home for `mm` of stage travel: trunc(mm × 1600 / 12.7) in single precision. A value
// that is not a number gives 0; values beyond the 32-bit range are clamped to it.
std::int32_t MmToSteps(float mm);

// Milliseconds of `revolutions` turns of the scan head at `hertz`, truncated; 0 for a frequency
// that gives no finite wait.
std::uint32_t RevolutionMs(float revolutions, float hertz);

// Speed class of a move from `fromSteps` to `targetSteps`: -1 no move, 3 for 1 to 10 steps, 2 for
// 11 to 50, 1 for 51 to 629, 0 for 630 or more.
int MoveClass(std::int32_t targetSteps, std::int32_t fromSteps);
// The same from the document's stage position.
int MoveClass(RunContext& run, std::int32_t targetSteps);

// The main window's timer period, and the head's revolution it paces the live reads by.
inline constexpr std::uint64_t kAcquisitionTickMs = 10;
// Whether a tick `sinceReadMs` after the last read reads again for a head turning at
// `rotationHz`: when the next tick would come more than a revolution after that read. The reads
// then come at most a revolution apart, so that each new revolution is read, and at most a
// tick sooner. Without a frequency every tick reads.
bool NewRevolutionDue(float rotationHz, std::uint64_t sinceReadMs);

// The live tick of the document's head. The scan head's reads both profiles when a new
// revolution can be there (TRUE at once otherwise); a failed read switches acquisition off. The
// result is that of the read.
BOOL AcquisitionTick(RunContext& run);

// Sets the mode copy and the record's mode. Mode 1 switches acquisition and the tracking on;
// any other mode switches them off and brings the stage home when it is away.
void SetMode(RunContext& run, std::uint16_t mode);

// The Go and Home buttons: moves the stage with acquisition off and switches acquisition on
// afterwards, whatever the mode; nothing at all when the stage is already there. No rail check.
// While the stage moves, the run state holds where it stands, computed from the move commanded
// and `machine`'s speeds, and each new place is sent as HINT_STAGE_MOVING.
void MoveStageTo(RunContext& run, float mm, const SweepMachine& machine = {});

// Lets one queued message for Cancel Measurement through; TRUE when a cancel was requested,
// which clears the request.
BOOL CheckCancel(RunContext& run);

// Averages `count` widths of `axis` (µm), one scan-head revolution apart, into widths[axis];
// the other element is left alone. FALSE without a profiler, when a width read fails (after the
// retries of ReadWidthsAllowingNoise) or when the mean is not above 0. The profiler's own
// acquisition is on only while it averages.
BOOL AverageWidth(RunContext& run, std::uint16_t axis, std::uint16_t count, float widths[2]);

// A noisy profile now and then gives the profiler no width in one revolution (its clip level or
// second moments found nothing in that revolution's noise). ReadWidthsAllowingNoise takes such a
// reading again from the next revolution, up to kNoisyReadingRetries times in a row; a profiler
// that was lost is not asked again, and a beam that is really absent fails every retry as it
// failed the first reading. `revolutionMs` is one revolution of the head.
inline constexpr int kNoisyReadingRetries = 3;
BOOL ReadWidthsAllowingNoise(RunContext& run, std::uint16_t axis, std::uint32_t revolutionMs);

// The sample standard deviation of the single readings of an average (the average itself keeps
// its single-precision sum), pooled into a reading noise.
struct ReadingSpread {
    double sum = 0.0;
    double squares = 0.0;
    int count = 0;

    void Add(float v)
    {
        sum += v;
        squares += static_cast<double>(v) * v;
        ++count;
    }
    // Nothing with fewer than two readings.
    void PoolInto(ReadingNoise& noise) const;
};

// AverageWidth for X and for Y from the same revolutions: `count` readings per axis, one
// revolution apart, both axes read in each revolution (X first). Each axis fails as its own
// AverageWidth would (a failed read ends the averaging there; a mean not above 0); FALSE when
// either fails. Both elements of `widths` are written.
BOOL AverageBothWidths(RunContext& run, std::uint16_t count, float widths[2]);

// The profiler's beam finding, then fresh profile buffers, one profile read and the gain, filter
// and sampling resolution the profiler chose. TRUE without a profiler. Reports "AutoFind Failed"
// or the text of an automation error (then acquisition off, or the profiler disconnected).
BOOL AutoFindBeam(RunContext& run);

// TRUE when `mm` lies on the rail. Otherwise reports, returns home with reason 0, clears the
// profile display, shows "Ready..." and gives FALSE.
BOOL CheckRailPosition(RunContext& run, float mm);

// Ends a run: stage position 0, homing through the controller when it is not home, the reset of
// the measured data of the mode (not for reason 3) and the reason's message.
void ReturnHome(RunContext& run, short reason);

// The end of a successful run: "Back to Home", the homing, stage position 0. "Motion Controller
// Failed !" is shown only when the homing fails or the stage still does not report home after it.
void HomeAfterRun(RunContext& run);

// The user's message for a failed operation of the motion link: "Motion Controller Failed !",
// then what was being done (`doing`, e.g. "Moving to 170 mm") and the link's reason.
std::string MotionFailureMessage(const CMotionCtrl& motion, const std::string& doing);

// What every run, Go, Home and Find Beam checks first. A closed motion link (`motion`) is opened
// once more with its configured port; a lost profiler (`profiler`) is connected once more. FALSE
// when either fails, with a message that names the instrument and the reason.
BOOL PrepareInstruments(RunContext& run, bool motion, bool profiler);

// A stage move inside a run: GoPosition to MmToSteps(mm) with its move class (or, when
// `profile` is given, the same move with that motion profile), and the stage position on
// success. A failed or unconfirmed move gives FALSE after showing the motion failure's message;
// the stage position is left as it was. With `shown` (and a profile), the place the stage
// reaches is computed with its speeds and sent as HINT_STAGE_MOVING every kStageShownMs until
// the move's computed end, and only then is its end asked for.
BOOL MoveInRun(RunContext& run, float mm, const SpeedProfile* profile = nullptr,
               const SweepMachine* shown = nullptr);

// Keeps the head's window of the run beside the record it measured (for the window verdicts).
void KeepHeadWindow(RunContext& run);

// The message for an average of widths that failed at `mm`: the profiler lost, or no width.
void ReportNoWidth(RunContext& run, float mm);

// The Find Beam button: the profiler connected again when it was lost, then AutoFindBeam.
BOOL FindBeam(RunContext& run);

// Sends `hint` to every view, with no sender and no hint object.
void SendHint(RunContext& run, long hint);

// Status pane 0.
void SetStatusText(RunContext& run, const char* text);

// Direct access to the profiler's ObAsDataAcquisition property during runs (the document's
// acquisition-on flag is not touched). An automation error is handled as the profiler's guarded
// operations do it (HandleProfilerError). The writer returns false without a profiler or after
// an error; the reader returns FALSE then.
bool WriteProfilerAcquisition(RunContext& run, BOOL on);
BOOL ReadProfilerAcquisition(RunContext& run);
// The profiler side's handling of an automation error: its text with no icon, then acquisition
// off if it is on, otherwise disconnection.
void HandleProfilerError(RunContext& run, const COleException& error);

} // namespace zel
