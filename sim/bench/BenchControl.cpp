/*
 * Builds the table of members through which an automation client steers the running bench and
 * reads its state. Method handlers check their arguments and then call the controller, the
 * profiler or the camera's stop function; property handlers read the present value at the moment
 * of the call, apart from the port name, which is a copy made when the table is built. Bad input
 * ends in Refuse, whose exception leaves the handler before a setter has run, so a refused call
 * changes nothing.
 */
#include "sim/bench/BenchControl.h"

#include "platform/automation/OleException.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zel {

namespace {

// The checks below reject input through this one exit. Being noreturn, it lets a caller go on
// without a return after it; the client receives E_INVALIDARG with the text.
[[noreturn]] void Refuse(const std::string& text)
{
    throw COleDispatchException(text, 0, E_INVALIDARG, "zelbench");
}

// Cuts the text at its commas and converts each piece: "41001,41002" gives the pieces at 0 to 5
// and 6 to 11, hence two numbers. Empty text never enters the loop and gives an empty list. One
// bad piece throws, so no partial list comes back.
std::vector<std::uint32_t> ParseSerials(const std::string& text)
{
    std::vector<std::uint32_t> serials;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t to = text.find(',', from);
        if (to == std::string::npos) {
            to = text.size();
        }
        const std::string item = text.substr(from, to - from);
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(item.c_str(), &end, 10);
        // strtoull would wrap a negative number into a large positive one and would stop quietly
        // at a letter, so both are refused here. errno catches values beyond 64 bits, and the
        // upper bound keeps the cast to 32 bits exact.
        if (item.empty() || item[0] == '-' || *end != '\0' || errno != 0 || value == 0 ||
            value > 0xFFFFFFFFull) {
            Refuse("SetHeads: '" + text + "' is not a list of serial numbers");
        }
        serials.push_back(static_cast<std::uint32_t>(value));
        // Steps past the comma; after the last piece this is text.size() + 1, which ends the loop.
        from = to + 1;
    }
    return serials;
}

// At least one character must follow the prefix, so "ObAs" alone is refused. The rest of the name
// is not compared with a list.
void CheckOperation(const std::string& member, const std::string& operation)
{
    if (operation.size() < 5 || operation.compare(0, 4, "ObAs") != 0) {
        Refuse(member + ": '" + operation + "' is not a profiler operation");
    }
}

} // namespace

// The time scale is only printed: the seconds are written as they stand in f, with no scaling
// here.
std::string BusyAccountToJson(const BusyFigures& f, double timeScale)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "{\"moves_s\":%.6f,\"homing_s\":%.6f,\"revolutions_s\":%.6f,"
                  "\"exposures_s\":%.6f,\"line_s\":%.6f,\"busy_s\":%.6f,\"moves\":%ld,"
                  "\"homings\":%ld,\"revolutions\":%ld,\"exposures\":%ld,\"bytes\":%ld,"
                  "\"time_scale\":%.6g}",
                  f.movesSeconds, f.homingSeconds, f.revolutionsSeconds, f.exposuresSeconds,
                  f.lineSeconds, f.busySeconds, f.moves, f.homings, f.revolutions, f.exposures,
                  f.bytes, timeScale);
    return text;
}

std::shared_ptr<DispatchTable> MakeBenchControl(BenchParts parts)
{
    // The handlers keep pointers: the parts outlive the object.
    PtyController* controller = &parts.controller;
    // The members of BenchParts taken by address are references, so these pointers lead to the
    // caller's objects and not into the local parts, which is gone when the function returns.
    BenchProfiler* profiler = &parts.profiler;
    const BeamOptics* optics = &parts.optics;
    const std::string portName = parts.portName;
    using M = DispatchMember;
    std::vector<DispatchMember> members = {
        M::Method("SetControllerFault", 1, {VT_BSTR, VT_BOOL}, VT_EMPTY,
                  [controller](const std::vector<Variant>& a) {
                      // The whole set is fetched, one switch changed and the set written back, so
                      // the other faults keep their state. An unknown name throws before
                      // SetFaults.
                      ControllerFaults faults = controller->Faults();
                      const std::string& name = a[0].GetBstr();
                      if (!SetControllerFault(faults, name, a[1].GetBool() != FALSE)) {
                          Refuse("SetControllerFault: no controller fault '" + name + "'");
                      }
                      controller->SetFaults(faults);
                      return Variant();
                  }),
        M::Method("ClearControllerFaults", 2, {}, VT_EMPTY,
                  [controller](const std::vector<Variant>&) {
                      controller->SetFaults({});
                      return Variant();
                  }),
        M::Property(
            "ControllerFaults", 3, VT_BSTR,
            [controller] {
                const ControllerFaults faults = controller->Faults();
                std::string names;
                for (const std::string_view name : ControllerFaultNames()) {
                    // A name is listed only when it is known and switched on; the comma goes in
                    // front of each name but the first, so no fault gives an empty string.
                    bool on = false;
                    if (ControllerFaultIsSet(faults, name, on) && on) {
                        names += (names.empty() ? "" : ",") + std::string(name);
                    }
                }
                return Variant(names);
            },
            nullptr),
        M::Method("RefuseProfilerOperation", 4, {VT_BSTR, VT_I4}, VT_EMPTY,
                  [profiler](const std::vector<Variant>& a) {
                      CheckOperation("RefuseProfilerOperation", a[0].GetBstr());
                      const SCODE status = a[1].GetI4();
                      profiler->RefuseOperation(a[0].GetBstr(),
                                                status == 0 ? kStatusRefused : status);
                      return Variant();
                  }),
        M::Method("RaiseOnProfilerOperation", 5, {VT_BSTR, VT_I4}, VT_EMPTY,
                  [profiler](const std::vector<Variant>& a) {
                      CheckOperation("RaiseOnProfilerOperation", a[0].GetBstr());
                      // An SCODE of 0 is S_OK, which is no error to raise, so E_FAIL takes its
                      // place.
                      const SCODE scode = a[1].GetI4();
                      profiler->RaiseOnOperation(a[0].GetBstr(), scode == 0 ? E_FAIL : scode);
                      return Variant();
                  }),
        M::Method("SetPositionCountMismatch", 6, {VT_I4}, VT_EMPTY,
                  [profiler](const std::vector<Variant>& a) {
                      const std::int32_t extra = a[0].GetI4();
                      // Both ends belong to the range: 1000 is accepted, 1001 refused.
                      if (extra < -BenchProfiler::kMaxPositionCountMismatch ||
                          extra > BenchProfiler::kMaxPositionCountMismatch) {
                          Refuse("SetPositionCountMismatch: " + std::to_string(extra) +
                                 " lies outside -1000 to 1000");
                      }
                      profiler->SetPositionCountMismatch(extra);
                      return Variant();
                  }),
        M::Method("ClearProfilerFaults", 7, {}, VT_EMPTY,
                  [profiler](const std::vector<Variant>&) {
                      profiler->ClearFaults();
                      return Variant();
                  }),
        M::Method("SetHeads", 8, {VT_BSTR}, VT_EMPTY,
                  [profiler](const std::vector<Variant>& a) {
                      // ParseSerials runs first, so a bad list throws and the heads stay as they
                      // were.
                      profiler->SetHeads(ParseSerials(a[0].GetBstr()));
                      return Variant();
                  }),
        M::Method("ProfilerCallCount", 9, {VT_BSTR}, VT_I4,
                  [profiler](const std::vector<Variant>& a) {
                      return Variant(
                          static_cast<std::int32_t>(profiler->CallCount(a[0].GetBstr())));
                  }),
        M::Property(
            "StagePosition", 10, VT_R8, [controller] { return Variant(controller->PositionMm()); },
            nullptr),
        M::Property(
            "StageSteps", 11, VT_I4,
            [controller] {
                return Variant(static_cast<std::int32_t>(controller->PositionSteps()));
            },
            nullptr),
        M::Property(
            "UserBits", 12, VT_I4,
            [controller] { return Variant(static_cast<std::int32_t>(controller->UserBits())); },
            nullptr),
        M::Property(
            "Truth", 13, VT_BSTR, [optics] { return Variant(TruthToJson(optics->GetTruth())); },
            nullptr),
        M::Property(
            "TerminalPath", 14, VT_BSTR,
            [controller] { return Variant(controller->TerminalPath()); }, nullptr),
        M::Property(
            "PortName", 15, VT_BSTR, [portName] { return Variant(portName); }, nullptr),
        M::Property(
            "BusyAccount", 16, VT_BSTR,
            [controller] {
                return Variant(
                    BusyAccountToJson(controller->Account().Figures(), controller->TimeScale()));
            },
            nullptr),
        M::Method("ResetBusyAccount", 17, {}, VT_EMPTY,
                  [controller](const std::vector<Variant>&) {
                      controller->Account().Reset();
                      return Variant();
                  }),
        M::Method("StopCamera", 18, {}, VT_EMPTY,
                  [stop = parts.stopCamera](const std::vector<Variant>&) {
                      // Calling an empty std::function would throw std::bad_function_call; this
                      // test gives the client a readable automation error instead.
                      if (!stop) {
                          Refuse("StopCamera: the bench serves no camera (zelbench --camera)");
                      }
                      stop();
                      return Variant();
                  }),
    };
    return std::make_shared<DispatchTable>(std::move(members));
}

} // namespace zel
