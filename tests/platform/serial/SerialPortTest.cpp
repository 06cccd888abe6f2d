/*
 * Checks the timeout arithmetic on its own, then drives a serial port against a pseudo-terminal
 * whose master side plays the device. The fixture opens the port on the slave path before each of
 * its tests; a test sets timeouts, lets the device send, stay silent or hang up, and looks at the
 * count, the bytes and the error text. Where the device must act while a read is blocked, a second
 * thread plays it and is joined before the test ends.
 */
#include "platform/serial/SerialPort.h"
#include "platform/serial/SerialPortMap.h"
#include "platform/serial/TimeoutDeadlines.h"
#include "tests/platform/registry/TempRegistryFolder.h"
#include "tests/platform/serial/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <optional>
#include <termios.h>
#include <thread>

namespace zel {
namespace {

// The values are, in order: read interval, read multiplier, read constant, write multiplier, write
// constant, all in milliseconds.
constexpr PortTimeouts kNormal{0, 5, 50, 50, 200};
constexpr PortTimeouts kCompletionWait{0, 5, 50, 50, 160000};

TEST(TimeoutDeadlines, TotalsAreMultiplierTimesCountPlusConstant)
{
    struct Case {
        PortTimeouts timeouts;
        std::size_t count;
        std::optional<std::uint64_t> read;
        std::optional<std::uint64_t> write;
    };
    // For 99 bytes kNormal gives 99 * 5 + 50 = 545 to read and 99 * 50 + 200 = 5150 to write.
    // Multiplier and constant both zero mean no total at all, even with an interval set. The
    // largest 32-bit values still fit in 64 bits, so they must come out exact; the last case would
    // overflow and is held at the maximum instead of wrapping to a short limit.
    const Case cases[] = {
        {kNormal, 99, 545, 5150},
        {kCompletionWait, 4, 70, 160200},
        {kNormal, 0, 50, 200},
        {{10, 0, 0, 0, 0}, 99, std::nullopt, std::nullopt},
        {{0, 0, 7, 3, 0}, 2, 7, 6},
        {{0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
         0xFFFFFFFFu,
         0xFFFFFFFFull * 0xFFFFFFFFull + 0xFFFFFFFFull,
         0xFFFFFFFFull * 0xFFFFFFFFull + 0xFFFFFFFFull},
        {{0, 2, 1, 2, 1}, ~std::size_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadTotalLimit(c.timeouts, c.count), c.read) << c.count;
        EXPECT_EQ(WriteTotalLimit(c.timeouts, c.count), c.write) << c.count;
    }
    EXPECT_TRUE(ReadReturnsAtOnce({kReadReturnsAtOnce, 0, 0, 0, 0}));
    // The special interval counts only while both read total values are zero; a constant of 1
    // makes it an ordinary timed read. An interval of plain 0 does not return at once either.
    EXPECT_FALSE(ReadReturnsAtOnce({kReadReturnsAtOnce, 0, 1, 0, 0}));
    EXPECT_FALSE(ReadReturnsAtOnce({0, 0, 0, 0, 0}));
}

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Valid());
        ASSERT_TRUE(port.Open(pty.SlavePath())) << port.LastError();
    }

    // An error and an empty read both give an empty string; pass count to tell -1 from 0.
    std::string ReadAll(std::size_t maximum, long* count = nullptr)
    {
        std::string buffer(maximum, '\0');
        const long n = port.Read(buffer.data(), maximum);
        if (count != nullptr) {
            *count = n;
        }
        buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buffer;
    }

    // Members are destroyed in reverse order: the port closes while the master is still open, and
    // the registry setting is restored last.
    test::TempRegistryFolder registry;
    test::PseudoTerminal pty;
    SerialPort port;
};

TEST_F(SerialPortTest, OpensRawAt9600WithEightBitsNoParityOneStopAndCts)
{
    termios settings{};
    ASSERT_EQ(::tcgetattr(port.NativeHandle(), &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), B9600);
    EXPECT_EQ(::cfgetispeed(&settings), B9600);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(settings.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(settings.c_cflag & CREAD, 0u);
    // With any of these set, the terminal layer could strip or translate bytes, or swallow the XON
    // and XOFF characters, before the port reads them.
    EXPECT_EQ(settings.c_iflag & (INPCK | IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_EQ(port.DevicePath(), pty.SlavePath());
}

TEST_F(SerialPortTest, BytesPassUnchangedBothWays)
{
    ASSERT_TRUE(port.SetTimeouts(kNormal));
    const std::string command = "R 255\rS 200\rF 160\r";
    ASSERT_TRUE(port.Write(command.data(), command.size())) << port.LastError();
    EXPECT_EQ(pty.Receive(), command);

    // The length is passed because the data holds a zero byte, at which a plain literal would end.
    const std::string reply("B\x01 00257\r\n\x7f\xff\x00\x03", 13);
    pty.Send(reply);
    // Fewer than 99 bytes come, so this read ends at its total of 545 ms.
    EXPECT_EQ(ReadAll(99), reply);
}

TEST_F(SerialPortTest, ReadsEndByCountTotalOrInterval)
{
    struct Case {
        const char* what;
        PortTimeouts timeouts;
        std::string queued;
        std::size_t requested;
        long expected;
    };
    // The third case waits 3 * 10 = 30 ms. The fourth has no limit of time, so only reaching 5
    // bytes can end it, and the fifth ends after 30 ms of silence following "abc".
    const Case cases[] = {
        {"total ends a short reply", kNormal, "PONG", 99, 4},
        {"total ends a read with nothing", kNormal, "", 20, 0},
        {"multiplier alone is a total", {0, 10, 0, 0, 0}, "", 3, 0},
        {"count ends a read without limits", {0, 0, 0, 0, 0}, "12345678", 5, 5},
        {"interval ends a read without total", {30, 0, 0, 0, 0}, "abc", 10, 3},
        {"returns at once with what is there", {kReadReturnsAtOnce, 0, 0, 0, 0}, "xy", 10, 2},
        {"returns at once with nothing", {kReadReturnsAtOnce, 0, 0, 0, 0}, "", 10, 0},
    };
    for (const Case& c : cases) {
        // Bytes a case leaves unread, such as "678" from the count case, must not reach the next
        // one.
        ASSERT_TRUE(port.Purge());
        ASSERT_TRUE(port.SetTimeouts(c.timeouts));
        pty.Send(c.queued);
        long count = -2;
        const std::string got = ReadAll(c.requested, &count);
        EXPECT_EQ(count, c.expected) << c.what;
        EXPECT_EQ(got, c.queued.substr(0, static_cast<std::size_t>(c.expected))) << c.what;
    }
}

TEST_F(SerialPortTest, WithAReplyEndAReadEndsAtItUnlessTheIntervalIsZero)
{
    // A second line comes 60 ms after the first, inside the 200 ms interval.
    struct Case {
        const char* what;
        std::uint32_t interval;
        std::optional<char> end;
        std::string first;
    };
    // The total is 400 ms throughout. In the first case the read stops at '\r', before the second
    // line is sent. With interval 0 the reply end is ignored and the read runs to the total. In
    // the last case "P?" holds no '\r', so the read goes on through the 60 ms gap and ends at the
    // second line's '\r'.
    const Case cases[] = {
        {"the line end ends the read", 200, '\r', "P\r"},
        {"no reply end: the interval joins both lines", 200, std::nullopt, "P\rB=    3\r"},
        {"interval 0 waits out the total", 0, '\r', "P\rB=    3\r"},
        {"a reply without its line end waits the interval", 200, '\r', "P?B=    3\r"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(port.Purge());
        ASSERT_TRUE(port.SetTimeouts({c.interval, 0, 400, 0, 0}));
        port.SetReplyEnd(c.end);
        const std::string line = c.first.substr(0, 2);
        std::thread device([&] {
            pty.Send(line);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            pty.Send("B=    3\r");
        });
        EXPECT_EQ(ReadAll(99), c.first) << c.what;
        device.join();
        // Only the first case stops after one line; the join above makes sure the second has been
        // sent.
        if (c.first == line) {
            EXPECT_EQ(ReadAll(99), "B=    3\r") << c.what << ": the next read takes the next line";
        }
    }
}

TEST_F(SerialPortTest, AReadWaitsForBytesThatComeLater)
{
    // The 10 second total is just a backstop: the third byte ends the read after about 60 ms.
    ASSERT_TRUE(port.SetTimeouts({0, 0, 10000, 0, 0}));
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty.Send("P");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty.Send("OK");
    });
    EXPECT_EQ(ReadAll(3), "POK");
    device.join();
}

TEST_F(SerialPortTest, AWriteTheDeviceDoesNotTakeFailsAtTheWriteTotal)
{
    // The device never reads: once the terminal's buffers are full the write is held back, as
    // flow control holds it on a real line.
    ASSERT_TRUE(port.SetTimeouts({0, 0, 0, 0, 100}));
    // With a write multiplier of 0 the limit stays at 100 ms, however large these 4 MiB are.
    const std::string flood(4 << 20, 'x');
    EXPECT_FALSE(port.Write(flood.data(), flood.size()));
    EXPECT_NE(port.LastError().find("timed out"), std::string::npos) << port.LastError();
    // The port stays usable.
    EXPECT_TRUE(port.IsOpen());
    ASSERT_TRUE(port.Purge());
}

TEST_F(SerialPortTest, PurgeDiscardsWhatWasReceived)
{
    pty.Send("stale reply");
    ASSERT_TRUE(port.SetTimeouts({0, 0, 200, 0, 0}));
    // Let the bytes reach the port's input queue before purging.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(port.Purge());
    EXPECT_EQ(ReadAll(20), "");
    pty.Send("fresh");
    EXPECT_EQ(ReadAll(5), "fresh");
}

TEST_F(SerialPortTest, ASecondOpenerIsRefusedUntilTheFirstCloses)
{
    SerialPort second;
    EXPECT_FALSE(second.Open(pty.SlavePath()));
    EXPECT_NE(second.LastError().find("in use"), std::string::npos) << second.LastError();
    EXPECT_FALSE(second.IsOpen());
    port.Close();
    // An object whose Open failed can be used to try again.
    EXPECT_TRUE(second.Open(pty.SlavePath())) << second.LastError();
}

TEST_F(SerialPortTest, AVanishedDeviceEndsReadsAndWritesWithAnError)
{
    // No total limits: only the hang-up can end these calls.
    ASSERT_TRUE(port.SetTimeouts({0, 0, 0, 0, 0}));
    pty.Send("last");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty.CloseMaster();

    long count = 0;
    const std::string got = ReadAll(10, &count);
    // What had arrived is delivered first, unless the hang-up already threw it away.
    EXPECT_TRUE(got == "last" || count == -1) << count;
    // By now any delivered bytes are used up, so the hang-up must show as -1 and not as 0, which
    // is what a timeout returns.
    EXPECT_EQ(port.Read(std::string(10, '\0').data(), 10), -1);
    EXPECT_NE(port.LastError().find("gone away"), std::string::npos) << port.LastError();
    EXPECT_FALSE(port.Write("? P\r", 4));
    // A hang-up does not close the port; that stays with the caller.
    EXPECT_TRUE(port.IsOpen());
    port.Close();
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialPortTest, AVanishedDeviceEndsAReadAlreadyWaiting)
{
    ASSERT_TRUE(port.SetTimeouts({0, 0, 0, 0, 0}));
    // The delay lets the read start waiting first, so the hang-up has to wake it.
    std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty.CloseMaster();
    });
    EXPECT_EQ(port.Read(std::string(10, '\0').data(), 10), -1);
    unplug.join();
}

TEST(SerialPortOpen, FailuresSayWhy)
{
    test::TempRegistryFolder registry;
    const std::string file = registry.Folder() + "/plain-file";
    test::TempRegistryFolder::WriteFile(file, "x");
    struct Case {
        std::string name;
        const char* words;
    };
    const Case cases[] = {
        {"COM42", "no serial port is registered as COM42"},
        {registry.Folder() + "/missing", "No such file"},
        {file, "is not a serial device"},
    };
    // After a failed Open the other calls must fail cleanly too, and Read gives -1 so that it
    // cannot be taken for a timeout.
    for (const Case& c : cases) {
        SerialPort port;
        EXPECT_FALSE(port.Open(c.name)) << c.name;
        EXPECT_NE(port.LastError().find(c.words), std::string::npos) << port.LastError();
        EXPECT_FALSE(port.IsOpen());
        EXPECT_FALSE(port.SetTimeouts(PortTimeouts{}));
        EXPECT_FALSE(port.Purge());
        EXPECT_FALSE(port.Write("x", 1));
        char byte = 0;
        EXPECT_EQ(port.Read(&byte, 1), -1);
    }
}

TEST(SerialPortOpen, AComNameRegisteredForThePseudoTerminalOpensIt)
{
    test::TempRegistryFolder registry;
    test::PseudoTerminal pty;
    ASSERT_TRUE(pty.Valid());
    // Neither folder is created, so no real device of the machine can take a number here.
    const SerialDeviceFolders noDevices{registry.Folder() + "/dev", registry.Folder() + "/sys"};
    std::string name;
    ASSERT_TRUE(RegisterSerialPort(pty.SlavePath(), name, noDevices));

    SerialPort port;
    // Open is given no device folders; it finds the name through the hive that the registry object
    // points to.
    ASSERT_TRUE(port.Open(name)) << port.LastError();
    EXPECT_EQ(port.DevicePath(), pty.SlavePath());
    ASSERT_TRUE(port.SetTimeouts(kNormal));
    ASSERT_TRUE(port.Write("Y 1220\rX\r", 9));
    EXPECT_EQ(pty.Receive(), "Y 1220\rX\r");
}

} // namespace
} // namespace zel
