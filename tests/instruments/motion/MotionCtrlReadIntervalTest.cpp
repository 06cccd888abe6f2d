// The link's reads over a real serial port on a pseudo-terminal, where the test plays a
// controller whose user-bit replies come in two pieces: the read interval decides whether a
// pause inside a reply ends the read.
#include "instruments/motion/MotionCtrl.h"
#include "platform/serial/SerialPort.h"
#include "tests/platform/serial/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace zel {
namespace {

constexpr const char* kUserBitQuery = "Y 1220\rX\r";
constexpr const char* kHomeCheck = "Y 200\rX\r";

// Answers the home check at once and every user-bit query with "B " and, `pauseMs` later, the
// rest of the reply; returns the number of user-bit queries once the port has been quiet for a
// second.
int PlayController(const test::PseudoTerminal& pty, int pauseMs)
{
    int queries = 0;
    std::string pending;
    for (;;) {
        const std::string got = pty.Receive(1000);
        if (got.empty()) {
            return queries;
        }
        pending += got;
        for (;;) {
            const std::size_t query = pending.find(kUserBitQuery);
            const std::size_t home = pending.find(kHomeCheck);
            if (query == std::string::npos && home == std::string::npos) {
                break;
            }
            if (home < query) {
                pending.erase(0, home + std::string(kHomeCheck).size());
                pty.Send("P\r");
                continue;
            }
            pending.erase(0, query + std::string(kUserBitQuery).size());
            ++queries;
            pty.Send("B ");
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            pty.Send("00004\r");
        }
    }
}

TEST(MotionCtrlReadInterval, APauseInsideAReplyEndsTheReadOnlyWhenLongerThanTheInterval)
{
    struct Case {
        const char* what;
        std::uint32_t interval;
        int pauseMs;
        bool opens;
    };
    const Case cases[] = {
        // A reply split across two writes 5 ms apart reads whole.
        {"default interval, 5 ms pause", kReplyIntervalMs, 5, true},
        // A pause longer than the interval ends each read with "B ": three short replies fail
        // the first query, and with a user-bit value of 0 the open.
        {"default interval, 150 ms pause", kReplyIntervalMs, 150, false},
        // Interval 0 (the machine hive's MotionReadInterval = 0) waits out the read's total of
        // 545 ms, so the same replies read whole.
        {"interval 0, 150 ms pause", 0, 150, true},
    };
    for (const Case& c : cases) {
        test::PseudoTerminal pty;
        ASSERT_TRUE(pty.Valid());
        CMotionCtrl link(std::make_unique<SerialPort>());
        link.SetReadInterval(c.interval);
        int queries = 0;
        std::thread controller([&] { queries = PlayController(pty, c.pauseMs); });
        const bool opened = link.OpenMotionCtrl(pty.SlavePath());
        link.CloseMotionCtrl();
        controller.join();
        EXPECT_EQ(c.opens, opened) << c.what;
        // Open: the first query, the home check's and the one after it; refused: three
        // attempts of the first query.
        EXPECT_EQ(3, queries) << c.what;
    }
}

} // namespace
} // namespace zel
