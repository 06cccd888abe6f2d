// The link against the bench's controller emulator, in process: a byte port feeds the emulator
// what the link writes and hands back what it answers, on one fake clock for both.
#include "instruments/motion/MotionCtrl.h"
#include "sim/controller/ControllerEngine.h"
#include "sim/controller/Stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace zel {
namespace {

class SharedFakeClock final : public TickClock, public BenchClock {
public:
    std::uint64_t TickCount() override { return m_ms; }
    void Sleep(std::uint32_t milliseconds) override { m_ms += milliseconds; }
    double Seconds() const override { return static_cast<double>(m_ms) / 1000.0; }
    void Advance(std::uint64_t milliseconds) { m_ms += milliseconds; }

private:
    std::uint64_t m_ms = 0;
};

// A read that finds nothing waits out the read time-out on the clock, during which the stage
// may stop and the emulator answer.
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

TEST(MotionCtrlOnBenchController, HomesAtOpenMovesAndReportsFault)
{
    SharedFakeClock clock;
    StageSettings settings;
    settings.referenced = false;
    settings.startSteps = 20000;
    Stage stage(clock, settings);
    ControllerEngine engine(stage);
    CMotionCtrl link(std::make_unique<EnginePort>(engine, clock), clock);
    int disconnects = 0;
    link.SetProfilerDisconnect([&] { ++disconnects; });

    // An unreferenced stage away from home is homed by the open.
    ASSERT_TRUE(link.OpenMotionCtrl("COM7"));
    EXPECT_EQ(0, stage.Steps());
    EXPECT_TRUE(stage.Referenced());
    EXPECT_EQ(0, link.MotionState);

    // The whole rail at the fastest preset, then home again.
    EXPECT_TRUE(link.GoPosition(62992, 0));
    EXPECT_EQ(62992, stage.Steps());
    EXPECT_FALSE(link.CheckHome());
    EXPECT_EQ(3, link.MotionState);
    EXPECT_TRUE(link.IsPortOpen());
    EXPECT_TRUE(link.GoPosition(0, 0));
    EXPECT_TRUE(link.CheckHome());

    // A short move at the slowest preset leaves the fast profile set afterwards.
    EXPECT_TRUE(link.GoPosition(7, 3));
    EXPECT_EQ(7, stage.Steps());
    EXPECT_EQ(255, stage.Profile().r);
    EXPECT_EQ(160, stage.Profile().f);

    ControllerFaults faults;
    faults.faultBit = true;
    engine.SetFaults(faults);
    EXPECT_FALSE(link.GoPosition(100, 2));
    EXPECT_EQ(2, link.MotionState);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(1, disconnects);
}

} // namespace
} // namespace zel
