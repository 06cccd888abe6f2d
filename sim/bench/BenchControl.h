#pragma once
// The bench's own automation object, published beside the profiler so that tests and demos can
// steer the bench while it serves: fault switches of the controller and the profiler, the
// attached scan heads, and read-outs of the stage and of the beam's truth. A member table
// (DispatchTable) over the controller, the profiler and the optics, which must outlive it.
//
// Members:
//   SetControllerFault(BSTR name, BOOL on)    names as ControllerFaultNames()
//   ClearControllerFaults()
//   ControllerFaults                          BSTR, get: the names that are on, comma-separated
//   RefuseProfilerOperation(BSTR operation, I4 status)    status 0 means the default refusal
//   RaiseOnProfilerOperation(BSTR operation, I4 scode)    scode 0 means E_FAIL
//   SetPositionCountMismatch(I4 extra)
//   ClearProfilerFaults()
//   SetHeads(BSTR serials)                    "41001,41002"; "" leaves no head attached
//   ProfilerCallCount(BSTR operation) -> I4
//   StagePosition R8 (mm), StageSteps I4, UserBits I4, Truth BSTR (JSON), TerminalPath BSTR,
//   PortName BSTR ("COM3", "" when not registered): properties, get only.
//   BusyAccount BSTR, get: the hardware's busy time so far (BusyAccountToJson)
//   ResetBusyAccount()
//   StopCamera()                              the bench's camera stops answering, as one that
//                                             is unplugged (an error without a camera)
// A bad name or value raises an automation error whose text says what was wrong.
#include "platform/automation/DispatchTable.h"
#include "sim/controller/PtyController.h"
#include "sim/optics/BeamOptics.h"
#include "sim/profiler/BenchProfiler.h"

#include <functional>
#include <memory>
#include <string>

namespace zel {

inline constexpr const char* kBenchControlBusName = "org.zel.Bench";
inline constexpr const char* kBenchControlProgId = "Zel.Bench";
inline constexpr const char* kBenchControlObjectPath = "/org/zel/Bench";

struct BenchParts {
    PtyController& controller;
    BenchProfiler& profiler;
    const BeamOptics& optics;
    std::string portName;
    // Stops the bench's camera; empty when the bench serves none.
    std::function<void()> stopCamera = {};
};

std::shared_ptr<DispatchTable> MakeBenchControl(BenchParts parts);

// {"moves_s":…,"homing_s":…,"revolutions_s":…,"exposures_s":…,"line_s":…,"busy_s":…,"moves":n,
// "homings":n,"revolutions":n,"exposures":n,"bytes":n,"time_scale":x}: seconds of the hardware's
// own time (real seconds times the time scale); busy_s is the union of the others.
std::string BusyAccountToJson(const BusyFigures& figures, double timeScale);

} // namespace zel
