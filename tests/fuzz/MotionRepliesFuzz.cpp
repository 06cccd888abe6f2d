// The motion controller link on replies from untrusted bytes over a port that never blocks and
// a clock that advances at once: open, moves, the home check and the homing must end, and a
// success must leave the link open with state 0.
#include "instruments/motion/MotionCtrl.h"
#include "tests/fuzz/FuzzInput.h"

#include <memory>

namespace {

using zel::fuzz::FuzzInput;

class InstantClock final : public zel::TickClock {
public:
    std::uint64_t TickCount() override { return m_now; }
    void Sleep(std::uint32_t milliseconds) override { m_now += milliseconds; }
    // Every read takes its read time-out.
    void Advance(std::uint64_t ms) { m_now += ms; }

private:
    std::uint64_t m_now = 0;
};

// Each read takes its reply from the input: a length byte (silence, a vanished port or up to
// the count asked for), then that many bytes; a write is refused when the input says so.
class FuzzPort final : public zel::BytePort {
public:
    FuzzPort(FuzzInput& input, InstantClock& clock) : m_input(input), m_clock(clock) {}
    bool Open(const std::string&) override { return m_open = m_input.Byte() != 0xFF; }
    void Close() override { m_open = false; }
    bool IsOpen() const override { return m_open; }
    bool SetTimeouts(const zel::PortTimeouts&) override { return m_open; }
    bool Purge() override { return m_open; }
    bool Write(const void*, std::size_t) override { return m_open && m_input.Byte() != 0xFE; }
    long Read(void* buffer, std::size_t maximum) override
    {
        m_clock.Advance(50);
        const std::uint8_t length = m_input.Byte();
        if (length == 0xFF) {
            return -1;
        }
        const std::string bytes = m_input.Text(std::min<std::size_t>(length, maximum));
        std::copy(bytes.begin(), bytes.end(), static_cast<char*>(buffer));
        return static_cast<long>(bytes.size());
    }
    std::string LastError() const override { return "fuzz"; }

private:
    FuzzInput& m_input;
    InstantClock& m_clock;
    bool m_open = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    InstantClock clock;
    zel::CMotionCtrl link(std::make_unique<FuzzPort>(input, clock), clock);
    link.SetTrace([](const std::string&) {});
    const auto check = [&](bool ok) {
        if (ok && (link.MotionState != 0 || !link.IsPortOpen())) {
            zel::fuzz::Broken("a success that left a failure state or a closed port");
        }
        if (link.MotionState == 1 || link.MotionState == 2) {
            if (link.IsPortOpen() || link.FailureText().empty()) {
                zel::fuzz::Broken("a state-1/2 failure that kept the port or gave no reason");
            }
        }
    };
    const bool opened = link.OpenMotionCtrl("COM1");
    if (opened && !link.IsOpen()) {
        zel::fuzz::Broken("an open that succeeded without the open flag");
    }
    for (int step = 0; step < 8 && !input.Empty(); ++step) {
        switch (input.Byte() % 5) {
        case 0:
            check(link.GoPosition(input.Value<std::int32_t>(), input.Byte() % 6 - 2));
            break;
        case 1:
            check(link.CheckHome());
            break;
        case 2:
            check(link.AutoStart());
            break;
        case 3:
            link.CheckUserBits();
            break;
        case 4:
            check(link.ReopenIfClosed());
            break;
        }
    }
    return 0;
}
