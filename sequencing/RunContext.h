#pragma once
// What every operation of the measurement runs works on: the document's data, its profiler side
// and connection, the motion link, the user's messages and status line, the views that receive
// update hints, the clock that every wait of a run sleeps on, the one-message pump that lets the
// Cancel Measurement button through, and the run state the document keeps (cancel token, stage
// position, tracking). The document owns all of it; the runs only borrow it for a call.
#include "instruments/motion/MotionCtrl.h"
#include "instruments/motion/TickClock.h"
#include "instruments/profiler/ProfilerConnection.h"
#include "instruments/profiler/ProfilerHost.h"
#include "instruments/profiler/ProfilerState.h"
#include "platform/core/Document.h"
#include "platform/core/MessageSink.h"
#include "platform/core/StatusLine.h"
#include "record/DocumentData.h"

#include <cstdint>

namespace zel {

class RunHead;

// Update hints sent by the runs (no sender, no hint object); HINT_NEW_PROFILES comes with every
// profile read (ProfilerConnection.h).
inline constexpr long HINT_LOCATION_DONE = 1025;
inline constexpr long HINT_PROGRESS_STEP = 1026;
inline constexpr long HINT_CLEAR_PROFILES = 1029;
// A manual move's stage stands somewhere new on its way (RunState::m_dStageMovingMm).
inline constexpr long HINT_STAGE_MOVING = 1042;
// How often a manual move's computed place is shown (ms).
inline constexpr std::uint32_t kStageShownMs = 100;

// At most this many revolutions of the head are averaged into an ISO location's kept profiles.
inline constexpr std::uint16_t kDefaultKeptProfileRevolutions = 8;

// The user's request to end the run: the window's Cancel Measurement handler sets it, and only
// CheckCancel reads and clears it. A request made while no run checks waits for the next check.
class CancelToken {
public:
    void Request() { m_bCancelRequest = TRUE; }
    bool IsRequested() const { return m_bCancelRequest != FALSE; }
    // Whether a request was made, which it clears.
    bool Take()
    {
        const bool requested = IsRequested();
        m_bCancelRequest = FALSE;
        return requested;
    }

private:
    BOOL m_bCancelRequest = FALSE;
};

// The document's run-time state of the runs; none of it is stored in the measurement file.
struct RunState {
    CancelToken m_cancel;
    // Stage position in motor steps from home, as last commanded by the document; 0 = home.
    std::int32_t m_nStagePosition = 0;
    // Where the stage stands (mm) while a manual move runs: computed from the move commanded
    // and the controller's speeds, never read back.
    double m_dStageMovingMm = 0.0;
    // The Track Beam check box; SetMode(1) hands it to the profiler's gain and filter tracking.
    BOOL m_bTracking = FALSE;
    // The machine configuration's limit of revolutions averaged into the kept profiles (1: each
    // location keeps the revolution its widths came from).
    std::uint16_t m_wKeptProfileRevolutions = kDefaultKeptProfileRevolutions;
    // When the acquisition tick last read the profiles (the run clock's ms), once it has.
    bool m_bLiveRead = false;
    std::uint64_t m_nLiveReadMs = 0;
};

// The run's only message processing while it blocks the event loop. The window implements it;
// tests script it.
class CancelPump {
public:
    virtual ~CancelPump() = default;
    // Removes and dispatches at most one queued message for the window's Cancel Measurement
    // button; messages for anything else, timer messages among them, stay queued. A click
    // reaches the button's handler here, which requests the run state's CancelToken.
    virtual void PumpCancel() = 0;
};

struct RunContext {
    DocumentData& data;
    ProfilerState& profiler;
    ProfilerConnection& connection;
    CMotionCtrl& motion;
    MessageSink& messages;
    StatusLine& status;
    // Receives the runs' update hints.
    CDocument& views;
    // Every sleep of the runs (scan-head revolutions, settle times).
    TickClock& clock;
    CancelPump& cancelPump;
    WaitCursor& waitCursor;
    RunState& state;
    // The camera's head when the machine is configured with a camera; null for the slit
    // profiler (RunHead.h).
    RunHead* head = nullptr;
};

} // namespace zel
