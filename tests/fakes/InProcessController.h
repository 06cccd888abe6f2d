#pragma once
// The bench's motion controller in process, for tests: one fake clock shared by the motion link
// and the documents' waits (milliseconds) and by the bench's stage (seconds), and a byte port
// that feeds the controller emulator what the link writes and hands back what it answers. A read
// that finds nothing waits out the read time-out on the clock, during which the stage may stop
// and the emulator answer.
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
        m_engine.Feed(std::string_view(static_cast<const char*>(data), length));
        return m_open;
    }
    long Read(void* buffer, std::size_t maximum) override
    {
        Collect();
        if (m_pending.empty()) {
            m_clock.Advance(m_timeouts.readTotalConstant +
                            std::uint64_t{m_timeouts.readTotalMultiplier} * maximum);
            Collect();
        }
        const std::size_t n = std::min(maximum, m_pending.size());
        std::memcpy(buffer, m_pending.data(), n);
        m_pending.erase(0, n);
        return static_cast<long>(n);
    }
    std::string LastError() const override { return {}; }

private:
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
};

} // namespace zel::test
