/*
 * Finds the command on the PATH, runs it as a child process and hands its result to the callback
 * when it ends. An empty command, a program not found or a failed start returns false.
 */
#include "apps/obconfig/PkexecLauncher.h"

#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

namespace zel {

bool PkexecLauncher::Start(const std::vector<std::string>& argv,
                           std::function<void(int, const std::string&)> finished)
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
    // Standard output goes on to ours; standard error is kept for the dialog's message.
    process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    QObject::connect(process, &QProcess::finished, process,
                     [process, finished](int code, QProcess::ExitStatus status) {
                         // Deletion is deferred because this runs inside the object's own signal;
                         // the object is still used below.
                         process->deleteLater();
                         const QByteArray errors = process->readAllStandardError();
                         std::fwrite(errors.constData(), 1, static_cast<std::size_t>(errors.size()),
                                     stderr);
                         // A crashed child has no meaningful exit code, so it is reported as -1.
                         finished(status == QProcess::NormalExit ? code : -1, errors.toStdString());
                     });
    process->start(program, arguments);
    if (!process->waitForStarted()) {
        // A process that fails to start never emits finished, so the handler above would not free
        // it.
        delete process;
        return false;
    }
    return true;
}

} // namespace zel
