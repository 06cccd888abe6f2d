#pragma once
// Small owning handles and helpers over sd-bus for both ends of the automation transport:
// connections, messages and errors released by their destructors, the user's session bus, and
// the check that the process at the other end of a socket runs as this user.
#include "platform/dbus/ReplySpin.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel {

struct SdBusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct SdBusMessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SdBusSlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SdBusPtr = std::unique_ptr<sd_bus, SdBusUnref>;
using SdMessagePtr = std::unique_ptr<sd_bus_message, SdBusMessageUnref>;
using SdSlotPtr = std::unique_ptr<sd_bus_slot, SdBusSlotUnref>;

// An sd_bus_error freed at the end of its scope.
class SdBusError {
public:
    SdBusError() = default;
    ~SdBusError() { sd_bus_error_free(&m_error); }
    SdBusError(const SdBusError&) = delete;
    SdBusError& operator=(const SdBusError&) = delete;

    sd_bus_error* get() { return &m_error; }
    bool IsSet() const { return sd_bus_error_is_set(&m_error) != 0; }
    std::string Name() const { return m_error.name ? m_error.name : ""; }
    std::string Message() const { return m_error.message ? m_error.message : ""; }

private:
    sd_bus_error m_error = SD_BUS_ERROR_NULL;
};

// The text of a negative sd-bus result.
std::string ErrnoText(int negativeErrno);

// A new connection of its own to the user's session bus (DBUS_SESSION_BUS_ADDRESS, else
// $XDG_RUNTIME_DIR/bus). Null with the reason on failure.
SdBusPtr OpenSessionBus(std::string& error);

// The calling thread's buffer for the bytes of one message's payload while it is built: empty
// at the start, its room kept from one message to the next so that encoding a call or a reply
// does not grow a new buffer each time; room beyond kKeptScratchBytes is given back at the end.
class ScratchBytes {
public:
    ScratchBytes();
    ~ScratchBytes();
    ScratchBytes(const ScratchBytes&) = delete;
    ScratchBytes& operator=(const ScratchBytes&) = delete;

    std::vector<std::uint8_t>& operator*() { return m_bytes; }
    std::vector<std::uint8_t>* operator->() { return &m_bytes; }

    static constexpr std::size_t kKeptScratchBytes = 1 << 20;

private:
    std::vector<std::uint8_t>& m_bytes;
};

// Waits until `bus`'s socket has something for sd_bus_process (bytes to read, room for bytes
// waiting to go out, messages read already) or `until` has passed, and returns whether it has.
// On an idle machine it spins, checking without sleeping (one poll(2) a round: cheaper than a
// round of sd_bus_process that finds nothing), so that neither end of a call pays a wake-up;
// on a busy one (MachineIsBusy) it looks once, and the caller then waits in the kernel,
// leaving the processor to the threads that need it.
bool AwaitReady(sd_bus* bus, std::chrono::steady_clock::time_point until);

// Whether the process at the other end of the unix socket `fd` runs with this process's
// effective user id (SO_PEERCRED); `uid` is the peer's.
bool PeerIsSameUser(int fd, unsigned& uid);

} // namespace zel
