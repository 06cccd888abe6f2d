#include "sim/controller/PtyController.h"
#include "tests/sim/controller/FakeBenchClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace zel {
namespace {

using namespace std::chrono_literals;

// Generous bound for anything the bench's thread has to do; only a hang ever reaches it.
constexpr auto kPatience = 10s;

// Waits for a condition the bench's thread brings about.
template <typename Condition> bool Eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The client's end of the terminal, opened and configured as a serial link would.
class TerminalClient {
public:
    explicit TerminalClient(const std::string& path)
        : m_fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        if (m_fd >= 0) {
            termios t{};
            tcgetattr(m_fd, &t);
            cfmakeraw(&t);
            t.c_cflag |= CRTSCTS;
            tcsetattr(m_fd, TCSANOW, &t);
        }
    }
    ~TerminalClient()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    int Fd() const { return m_fd; }

    // Writes everything, waiting while the terminal holds the bytes back.
    bool Write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            pollfd p{m_fd, POLLOUT, 0};
            if (poll(&p, 1, static_cast<int>(kPatience / 1ms)) <= 0) {
                return false;
            }
            const ssize_t n = write(m_fd, bytes.data(), bytes.size());
            if (n < 0 && errno != EAGAIN) {
                return false;
            }
            bytes.remove_prefix(n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        return true;
    }
    // Reads until `replies` carriage returns have come.
    std::string ReadReplies(int replies = 1)
    {
        std::string got;
        while (std::count(got.begin(), got.end(), '\r') < replies) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(kPatience / 1ms)) <= 0) {
                break;
            }
            char buffer[256];
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return got;
    }

private:
    int m_fd;
};

TEST(PtyController, AnswersProgramsOverTheTerminalAndTakesFaultSwitchesWhileRunning)
{
    test::FakeBenchClock clock;
    PtyController controller(clock, {}, {}, PtyController::LineTiming::instant);
    controller.Start();
    TerminalClient client(controller.TerminalPath());
    ASSERT_GE(client.Fd(), 0);

    ASSERT_TRUE(client.Write("Y 12"));
    ASSERT_TRUE(client.Write("20\rX\rY 200\rX\r"));
    EXPECT_EQ(client.ReadReplies(2), "B=    4\rP\r");

    controller.SetFaults({.wrongLetter = true, .faultBit = true});
    ASSERT_TRUE(client.Write("Y 200\rX\rY 1220\rX\r"));
    EXPECT_EQ(client.ReadReplies(2), "N\rP=    5\r");
    EXPECT_EQ(controller.UserBits(), 5u);
}

TEST(PtyController, HoldsTheClientsWritesWhileTheStageMoves)
{
    test::FakeBenchClock clock;
    PtyController controller(clock, {}, {}, PtyController::LineTiming::instant);
    controller.Start();
    TerminalClient client(controller.TerminalPath());
    ASSERT_TRUE(client.Write("R 255\rS 200\rF 160\rP 20000\r"));
    ASSERT_TRUE(Eventually([&] { return controller.StageMoving(); }));
    ASSERT_TRUE(Eventually([&] { return controller.HoldsClientOutput(); }));

    // Held back like a lowered CTS: the completion query cannot even be written.
    EXPECT_EQ(write(client.Fd(), "? P\r", 4), -1);
    EXPECT_EQ(errno, EAGAIN);

    clock.Advance(10.0);
    controller.Wake();
    ASSERT_TRUE(Eventually([&] { return !controller.HoldsClientOutput(); }));
    ASSERT_TRUE(client.Write("? P\r"));
    EXPECT_EQ(client.ReadReplies(), "20000\r");
    EXPECT_EQ(controller.PositionSteps(), 20000);
    EXPECT_NEAR(controller.PositionSource()(), 20000 / Stage::kStepsPerMm, 1e-9);
}

TEST(PtyController, CompletionAnswerComesOnlyAfterTheScaledMoveHasEnded)
{
    SteadyBenchClock clock;
    PtyController controller(clock, {.timeScale = 20.0});
    controller.Start();
    TerminalClient client(controller.TerminalPath());
    const auto start = std::chrono::steady_clock::now();
    // The whole exchange in one write, so the query reaches the engine whether or not the
    // terminal holds it.
    ASSERT_TRUE(client.Write("R 255\rS 200\rF 160\rP 30000\r? P\rY 1220\rX\r"));
    EXPECT_EQ(client.ReadReplies(2), "30000\rB=    6\r");
    EXPECT_FALSE(controller.StageMoving());
    EXPECT_EQ(controller.PositionSteps(), 30000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("scaled move of 30000 steps answered after %.3f s\n", seconds);

    ASSERT_TRUE(client.Write("Y 3\rX\r? P\rY 1220\rX\r"));
    EXPECT_EQ(client.ReadReplies(2), "0\rB=    4\r");
}

TEST(PtyController, BytesCrossTheLineAt9600BaudAndTheHardwareKeepsItsAccount)
{
    SteadyBenchClock clock;
    PtyController controller(clock, {.timeScale = 4.0});
    controller.Start();
    TerminalClient client(controller.TerminalPath());
    const auto start = std::chrono::steady_clock::now();
    // 9 bytes there, 8 back ("B=    4\r"): at 10 bits a byte and 9600 baud, 17 byte times.
    ASSERT_TRUE(client.Write("Y 1220\rX\r"));
    EXPECT_EQ(client.ReadReplies(), "B=    4\r");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 17 * controller.ByteSeconds());
    BusyFigures f = controller.Account().Figures();
    EXPECT_EQ(17, f.bytes);
    // The account is in the hardware's seconds, whatever the time scale.
    EXPECT_NEAR(17 * 10.0 / 9600.0, f.lineSeconds, 1e-9);
    EXPECT_NEAR(17 * 10.0 / 9600.0, f.busySeconds, 1e-9);

    ASSERT_TRUE(client.Write("R 255\rS 200\rF 160\rP 30000\r? P\rY 3\rX\r? P\r"));
    EXPECT_EQ(client.ReadReplies(2), "30000\r0\r");
    f = controller.Account().Figures();
    EXPECT_EQ(1, f.moves);
    EXPECT_EQ(1, f.homings);
    EXPECT_GT(f.movesSeconds, 1.0);
    EXPECT_GT(f.homingSeconds, Stage::kReferenceSeconds);
    // Bytes sent while the stage moves overlap it; the union is less than the sum.
    EXPECT_LT(f.busySeconds, f.movesSeconds + f.homingSeconds + f.lineSeconds);
    EXPECT_GT(f.busySeconds, f.movesSeconds + f.homingSeconds);
    controller.Account().Reset();
    EXPECT_EQ(0.0, controller.Account().Figures().busySeconds);
}

TEST(PtyController, LiftsTheExclusiveModeWhenTheLastClientCloses)
{
    test::FakeBenchClock clock;
    PtyController controller(clock, {}, {}, PtyController::LineTiming::instant);
    controller.Start();
    {
        TerminalClient first(controller.TerminalPath());
        ASSERT_EQ(ioctl(first.Fd(), TIOCEXCL), 0);
        ASSERT_TRUE(first.Write("Y 12")); // and goes away in the middle of a command
    }
    // Without the rights that ignore the mode, a second open succeeds only once the bench
    // has seen the first client go.
    std::unique_ptr<TerminalClient> second;
    ASSERT_TRUE(Eventually([&] {
        second = std::make_unique<TerminalClient>(controller.TerminalPath());
        return second->Fd() >= 0;
    }));
    EXPECT_TRUE(Eventually([&] {
        int exclusive = 1;
        return ioctl(second->Fd(), TIOCGEXCL, &exclusive) == 0 && exclusive == 0;
    }));
    ASSERT_TRUE(second->Write("Y 200\rX\r"));
    EXPECT_EQ(second->ReadReplies(), "P\r");
}

TEST(PtyController, StopReleasesTheHold)
{
    test::FakeBenchClock clock;
    PtyController controller(clock, {}, {}, PtyController::LineTiming::instant);
    controller.Start();
    TerminalClient client(controller.TerminalPath());
    ASSERT_TRUE(client.Write("F 1\rP 50000\r"));
    ASSERT_TRUE(Eventually([&] { return controller.HoldsClientOutput(); }));
    controller.Stop();
    EXPECT_FALSE(controller.HoldsClientOutput());
    EXPECT_EQ(write(client.Fd(), "? P\r", 4), 4);
    controller.Stop();
}

} // namespace
} // namespace zel
