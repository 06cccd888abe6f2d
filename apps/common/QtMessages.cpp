/*
 * Sends Qt's log output through one process-wide handler, which takes its prefix from a file-level
 * pointer set before the handler is installed.
 */
#include "apps/common/QtMessages.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace zel {
namespace {

const char* g_program = "zel";

void FilterQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg)
        return;
    std::fprintf(stderr, "%s: %s\n", g_program, qPrintable(message));
    if (type == QtFatalMsg) {
        // abort() need not flush stdio, so the message is pushed out first.
        std::fflush(stderr);
        std::abort();
    }
}

} // namespace

void InstallQtMessageFilter(const char* program)
{
    g_program = program;
    qInstallMessageHandler(FilterQtMessage);
}

} // namespace zel
