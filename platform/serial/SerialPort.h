#pragma once
// A serial device opened through POSIX termios behind the byte-port seam: 9600 baud, 8N1,
// parity checking off, RTS/CTS flow control, raw mode, opened exclusively (flock and TIOCEXCL).
// The Windows time-out set is emulated with poll() deadlines; a device that vanishes (hang-up,
// I/O error) ends any wait with an error. Names "COMn" are resolved through SerialPortMap.h.
#include "platform/serial/BytePort.h"

#include <cstdint>
#include <string>

namespace zel {

// The longest a write to a pseudo-terminal waits for the other end to take its bytes, ms.
inline constexpr std::uint64_t kPseudoTerminalWriteMs = 10000;

class SerialPort final : public BytePort {
public:
    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort() override;

    bool Open(const std::string& name) override;
    void Close() override;
    bool IsOpen() const override { return m_fd >= 0; }

    bool SetTimeouts(const PortTimeouts& timeouts) override;
    bool Purge() override;
    void SetReplyEnd(std::optional<char> end) override { m_replyEnd = end; }

    // Returns once every byte has left the output queue (so flow control can hold it back), or
    // false when the write total runs out first; the unsent rest is then discarded. A
    // pseudo-terminal, which has no flow control, has taken the bytes once they are queued, and
    // fails a write it does not queue within kPseudoTerminalWriteMs.
    bool Write(const void* data, std::size_t length) override;
    long Read(void* buffer, std::size_t maximum) override;

    std::string LastError() const override { return m_lastError; }
    bool HasVanished() override;

    // The open descriptor (-1 when closed) and the device path it was opened by.
    int NativeHandle() const { return m_fd; }
    const std::string& DevicePath() const { return m_device; }

private:
    bool Fail(std::string text);
    bool Vanished();

    int m_fd = -1;
    bool m_vanished = false;
    bool m_pseudoTerminal = false;
    std::string m_device;
    PortTimeouts m_timeouts;
    std::optional<char> m_replyEnd;
    std::string m_lastError;
};

} // namespace zel
