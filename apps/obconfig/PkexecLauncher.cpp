/*
 * Runs a command as a child process object that frees itself when the command ends and hands the
 * exit code to a callback.
 */
#include "apps/obconfig/PkexecLauncher.h"

#include <QProcess>
#include <QStandardPaths>

namespace zel {

bool PkexecLauncher::Start(const std::vector<std::string>& argv, std::function<void(int)> finished)
{
    if (argv.empty()) {
        return false;
    }
    const QString program = QStandardPaths::findExecutable(QString::fromStdString(argv.front()));
    if (program.isEmpty()) {
        return false;
    }
    QStringList arguments;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        arguments << QString::fromStdString(argv[i]);
    }
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    QObject::connect(process, &QProcess::finished, process,
                     [process, finished](int code, QProcess::ExitStatus status) {
                         // This runs inside the process's own signal, so deletion has to wait for
                         // the event loop.
                         process->deleteLater();
                         // An exit with code 3 reports 3, a crash -1.
                         finished(status == QProcess::NormalExit ? code : -1);
                     });
    process->start(program, arguments);
    // A process that fails to start emits no finished signal, so it is deleted here and false is
    // the only report.
    if (!process->waitForStarted()) {
        delete process;
        return false;
    }
    return true;
}

} // namespace zel
