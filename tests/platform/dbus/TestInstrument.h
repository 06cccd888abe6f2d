#pragma once
// The automation object the transport tests publish, in-process and in a server process of its
// own: members that echo any variant, fill by-reference outputs of every type, return profile
// arrays, coerce arguments, raise a server exception, and (in the server process) hang.
#include "platform/automation/DispatchTable.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace zel::test {

struct TestInstrumentState {
    std::int32_t mode = 1;
    std::thread::id lastCallThread;
    // Called by "Hang" before it blocks for ever; empty: Hang is refused.
    std::function<void()> hang;
};

// DISPIDs: Echo 10, Fill 11, ReadProfile 12, Scale 13, Refuse 14, Hang 15, Quit 16, Mode 1,
// ProcessId 2.
std::shared_ptr<DispatchTable> MakeTestInstrument(std::shared_ptr<TestInstrumentState> state);

// The scan-head exception "Refuse" raises.
inline constexpr const char* kRefusalText = "Scan head not ready";

} // namespace zel::test
