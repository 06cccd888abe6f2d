#pragma once
// The bench's motion controller in process, for tests: one fake clock shared by the motion link
// and the documents' waits (milliseconds) and by the bench's stage (seconds), and a byte port
// that feeds the controller emulator what the link writes and hands back what it answers. A read
// that finds nothing waits out the read time-out on the clock, during which the stage may stop
// and the emulator answer. With line time on, every byte either way also takes its 10 bit times
// at 9600 baud on the clock, as on the controller's serial line, and a read ends as soon as
// bytes come.
#include "instruments/motion/TickClock.h"
#include "platform/serial/BytePort.h"
#include "sim/controller/BenchClock.h"
#include "sim/controller/ControllerEngine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace zel::test {

class SharedFakeClock final : public TickClock, public BenchClock {
public:
    std::uint64_t TickCount() override { return m_ms; }
    void Sleep(std::uint32_t milliseconds) override
    {
        m_ms += milliseconds;
        ++sleeps;
        if (onSleep) {
            onSleep(milliseconds);
        }
    }
    double Seconds() const override { return static_cast<double>(m_ms) / 1000.0; }
    void Advance(std::uint64_t milliseconds) { m_ms += milliseconds; }

    // Called after every Sleep.
    std::function<void(std::uint32_t)> onSleep;
    long sleeps = 0;

private:
    std::uint64_t m_ms = 0;
};

class EnginePort final : public BytePort {
public:
    EnginePort(ControllerEngine& engine, SharedFakeClock& clock) : m_engine(engine), m_clock(clock)
    {
    }
    bool Open(const std::string&) override { return m_open = true; }
    void Close() override { m_open = false; }
    bool IsOpen() const override { return m_open; }
    bool SetTimeouts(const PortTimeouts& timeouts) override
    {
        m_timeouts = timeouts;
        return m_open;
    }
    bool Purge() override
    {
        m_pending.clear();
        m_engine.TakeOutput();
        return m_open;
    }
    bool Write(const void* data, std::size_t length) override
    {
        Cross(length);
        m_engine.Feed(std::string_view(static_cast<const char*>(data), length));
        return m_open;
    }
    long Read(void* buffer, std::size_t maximum) override
    {
        Collect();
        const std::uint64_t total =
            m_timeouts.readTotalConstant + std::uint64_t{m_timeouts.readTotalMultiplier} * maximum;
        if (m_pending.empty() && m_lineTime) {
            // As a port does: the read ends when bytes come, within its time-out.
            for (std::uint64_t waited = 0; waited < total && m_pending.empty(); ++waited) {
                m_clock.Advance(1);
                Collect();
            }
        } else if (m_pending.empty()) {
            m_clock.Advance(total);
            Collect();
        }
        const std::size_t n = std::min(maximum, m_pending.size());
        std::memcpy(buffer, m_pending.data(), n);
        m_pending.erase(0, n);
        Cross(n);
        return static_cast<long>(n);
    }
    std::string LastError() const override { return {}; }

    void SetLineTime(bool on) { m_lineTime = on; }

private:
    // The bytes' time on the line, whole milliseconds on the clock, the rest carried on.
    void Cross(std::size_t bytes)
    {
        if (!m_lineTime) {
            return;
        }
        m_lineUs += bytes * 10'000'000u / 9600u;
        m_clock.Advance(m_lineUs / 1000u);
        m_lineUs %= 1000u;
    }
    void Collect()
    {
        m_engine.Poll();
        m_pending += m_engine.TakeOutput();
    }

    ControllerEngine& m_engine;
    SharedFakeClock& m_clock;
    PortTimeouts m_timeouts;
    std::string m_pending;
    bool m_open = false;
    bool m_lineTime = false;
    std::uint64_t m_lineUs = 0;
};

} // namespace zel::test
