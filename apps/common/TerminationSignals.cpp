/*
 * Turns a signal into an ordinary event-loop callback through a pipe whose ends are shared at file
 * level. The pipe must be made first, since the notifier is built on its read end.
 */
#include "apps/common/TerminationSignals.h"

#include <QCoreApplication>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zel {
namespace {

int g_signalPipe[2] = {-1, -1};
bool g_signalled = false;

void OnSignal(int)
{
    // write() is async-signal-safe, as Qt calls are not; when the pipe is full, the bytes already
    // waiting wake the loop.
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
}

} // namespace

bool InstallTerminationSignals()
{
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

std::unique_ptr<QSocketNotifier> QuitOnTerminationSignals()
{
    auto notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
        char byte;
        // Drains the pipe, so several signals give one quit; the non-blocking read returns -1 once
        // it is empty.
        while (read(g_signalPipe[0], &byte, 1) > 0) {
        }
        g_signalled = true;
        // exit() ends the nested loops of open dialogs too, not only the main one.
        QCoreApplication::exit(0);
    });
    return notifier;
}

bool TerminationSignalled()
{
    return g_signalled;
}

} // namespace zel
