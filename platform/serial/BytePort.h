#pragma once
// The byte-port seam of the motion controller link: a serial device, the bench's
// pseudo-terminal and a test transcript all stand behind this interface. Reads and writes are
// synchronous and bounded by the port's time-out set.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zel {

// The five time-outs of a port, in milliseconds. A read returns when `readTotalConstant +
// readTotalMultiplier * requested` has passed, when the requested count has arrived, or (when
// `readInterval` is non-zero) when that long passes between two bytes. A write fails when it
// has not completed within `writeTotalConstant + writeTotalMultiplier * length`. Zero totals
// mean no limit.
struct PortTimeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readTotalMultiplier = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalMultiplier = 0;
    std::uint32_t writeTotalConstant = 0;
};

class BytePort {
public:
    virtual ~BytePort() = default;

    // Opens the port by name ("COM3", or a device path) for exclusive reading and writing, with
    // 9600 baud, 8 data bits, no parity, 1 stop bit and output flow control on CTS. False when
    // the port does not exist, is in use or is not a serial device; LastError() says why. A line
    // setting the driver refuses is noted in LastError() but does not fail the open.
    virtual bool Open(const std::string& name) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // False when the port is not open.
    virtual bool SetTimeouts(const PortTimeouts& timeouts) = 0;
    // Discards whatever is queued for reading and writing.
    virtual bool Purge() = 0;
    // With a non-zero read interval, a read also ends as soon as the last byte it has received
    // is `end` (the line end of a reply), instead of waiting out the interval after it. None
    // turns this off. A port that hands over whole replies may ignore it.
    virtual void SetReplyEnd(std::optional<char> end) { (void)end; }

    // Writes all bytes within the write time-out; false on time-out, error or a vanished device.
    virtual bool Write(const void* data, std::size_t length) = 0;
    // Reads up to `maximum` bytes within the read time-outs; returns the count read (0 on
    // time-out). A vanished device gives -1, never a hang.
    virtual long Read(void* buffer, std::size_t maximum) = 0;

    virtual std::string LastError() const = 0;

    // Whether the device has gone away (unplugged, or the bench that offered it ended): a
    // hang-up that shows now or that an earlier read or write met. Asks without waiting.
    virtual bool HasVanished() { return false; }
};

} // namespace zel
