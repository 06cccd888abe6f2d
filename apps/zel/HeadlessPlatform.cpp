#include "apps/zel/HeadlessPlatform.h"

#include "apps/zel/StartSwitches.h"
#include "ui/WindowlessZelForm.h"

#include "platform/archive/WholeFile.h"
#include "platform/dbus/BusDispatchClient.h"
#include "platform/dbus/SdBus.h"
#include "platform/registry/HiveFile.h"
#include "platform/serial/SerialPort.h"
#include "record/MeasurementFile.h"
#include "record/ProfileCompanion.h"
#include "resources/FormControlIds.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

namespace zel {

namespace {

// A popup that exists but shows nothing: there is no display.
class HiddenPopup final : public BusyPopup {
public:
    void Show() override {}
    void SetItemText(int, const std::string&) override {}
};

// The main window without a display: its status line goes to nowhere but is kept by the frame,
// its timers run on the Qt event loop, and it has no controls whose messages could be pumped.
class HeadlessFrameWindow final : public FrameWindow {
public:
    explicit HeadlessFrameWindow(std::function<void(const std::string&)> onStatus)
        : m_onStatus(std::move(onStatus))
    {
    }
    bool CreateStatusBar() override { return true; }
    void SetPaneText(const std::string& text) override
    {
        if (m_onStatus) {
            m_onStatus(text);
        }
    }
    bool SetTimer(unsigned id, unsigned periodMs, std::function<void(unsigned)> onTick) override
    {
        auto& timer = m_timers[id];
        if (!timer) {
            timer = std::make_unique<QTimer>();
        }
        timer->disconnect();
        QObject::connect(timer.get(), &QTimer::timeout, [id, onTick] { onTick(id); });
        timer->start(static_cast<int>(periodMs));
        return true;
    }
    // Stopped, not deleted: the timer may be stopped from its own tick.
    void KillTimer(unsigned id) override
    {
        if (const auto timer = m_timers.find(id); timer != m_timers.end()) {
            timer->second->stop();
        }
    }
    // A Qt timer does not pile up ticks while the thread is busy.
    void DiscardQueuedTicks() override {}
    // There is no display to show it on: it stays hidden, and the application says so.
    void Show(bool) override {}
    bool IsVisible() const override { return false; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    std::unique_ptr<BusyPopup> CreateBusyPopup() override
    {
        return std::make_unique<HiddenPopup>();
    }
    void Focus() override {}
    void Sleep(unsigned milliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    void PumpOneFor(int) override {}

private:
    std::function<void(const std::string&)> m_onStatus;
    std::map<unsigned, std::unique_ptr<QTimer>> m_timers;
};

// The form without a window, whose progress bar is reported as it moves.
class ReportingForm final : public FormHost, private ControlObserver {
public:
    ReportingForm(CZelDoc& doc, MessageSink& messages, std::function<void(int, int, int)> onStep)
        : m_form(doc, messages), m_onStep(std::move(onStep))
    {
        m_form.View().Model().AddObserver(this);
    }
    ~ReportingForm() override { m_form.View().Model().RemoveObserver(this); }

private:
    void OnControlChanged(int id, ControlChange change) override
    {
        if (id != form::kProgress ||
            (change != ControlChange::Range && change != ControlChange::Position)) {
            return;
        }
        const ControlState& bar = m_form.View().Model().Get(form::kProgress);
        m_onStep(bar.position, bar.rangeMin, bar.rangeMax);
    }

    WindowlessZelForm m_form;
    std::function<void(int, int, int)> m_onStep;
};

// One word for the transport's command-line splitter: in single quotes, a quote as '\''.
std::string Quote(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace

HeadlessPlatform::HeadlessPlatform(std::string executable) : m_executable(std::move(executable)) {}

HeadlessPlatform::~HeadlessPlatform() = default;

bool HeadlessPlatform::InitializeAutomation(std::string& error)
{
    std::string reason;
    SdBusPtr bus = OpenSessionBus(reason);
    // The connection is made in the background: one round trip shows that a bus answers.
    sd_id128_t id{};
    if (const int r = bus ? sd_bus_get_bus_id(bus.get(), &id) : 0; r < 0) {
        reason = ErrnoText(r);
        bus.reset();
    }
    if (!bus) {
        error = "the session bus cannot be reached (" + reason +
                "); DBUS_SESSION_BUS_ADDRESS names no running bus. A desktop login has one; "
                "elsewhere start zel inside one: dbus-run-session -- zel -Automation";
        return false;
    }
    InstallBusActivation();
    return true;
}

bool HeadlessPlatform::RegisterClassObject(const std::string&, std::shared_ptr<IDispatch> object,
                                           std::string& error)
{
    auto table = std::dynamic_pointer_cast<DispatchTable>(object);
    if (!table) {
        error = "the object has no member table";
        return false;
    }
    return m_server.Publish(std::move(table), kDocumentBusName, kDocumentObjectPath, error);
}

bool HeadlessPlatform::WriteReport(const CZelDoc& doc, const std::string& path, std::string& error)
{
    const QDir folder = QFileInfo(QString::fromStdString(m_executable)).absoluteDir();
    QString zeltool;
    for (const QString& candidate : {folder.filePath(QStringLiteral("zeltool")),
                                     folder.filePath(QStringLiteral("../zeltool/zeltool"))}) {
        if (QFileInfo(candidate).isExecutable()) {
            zeltool = candidate;
            break;
        }
    }
    if (zeltool.isEmpty()) {
        error =
            "The report cannot be written: zeltool is not installed beside " + m_executable + ".";
        return false;
    }
    // zeltool draws the report from the record and its companion (the Rayleigh readings give
    // the report its σ) into a private folder, removed with everything in it afterwards; the
    // server itself then writes it to `path` with the one atomic writer. So the path's bytes are
    // used as they are (not passed through a text conversion), and what the writer refuses (a
    // FIFO, a folder, a device, a foreign link) is refused here without ever being opened.
    QTemporaryDir work(QDir::temp().filePath(QStringLiteral("zel-report-XXXXXX")));
    if (!work.isValid()) {
        error = "The report cannot be written: no temporary folder.";
        return false;
    }
    const QString record = work.filePath(QStringLiteral("record.zel"));
    const QString drawn = work.filePath(QStringLiteral("report.pdf"));
    try {
        SaveMeasurementWithCompanion(record.toStdString(), doc.m_params, CompanionOf(doc));
    } catch (const std::exception& e) {
        error = std::string("The report cannot be written: ") + e.what();
        return false;
    }
    QStringList arguments = {QStringLiteral("report"), record, drawn};
    if (doc.m_bWeightFit) {
        arguments << QStringLiteral("--weighted");
    }
    QProcess process;
    process.start(zeltool, arguments);
    const bool finished = process.waitForFinished(120000);
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString said = QString::fromUtf8(process.readAllStandardError()).trimmed();
        error = "The report was not written" +
                (said.isEmpty() ? std::string(".") : ": " + said.toStdString());
        return false;
    }
    try {
        WriteWholeFileAtomically(path, ReadWholeFile(drawn.toStdString()));
    } catch (const CFileException& e) {
        error = std::string("The report was not written: ") + e.what();
        return false;
    }
    return true;
}

std::string HeadlessPlatform::StartCommand() const
{
    return Quote(m_executable) + " -Automation " + kExitWithClientsSwitch;
}

RegistryResult HeadlessPlatform::UpdateRegistry(const std::string& progId)
{
    RegistryResult result =
        RegisterBusServer(progId, {kDocumentBusName, kDocumentObjectPath, StartCommand()});
    if (!result) {
        // Clients find the server by this registration: without it they cannot, so say so.
        std::fprintf(stderr,
                     "zel: %s is not registered, so zeltool and other clients will not find this "
                     "server: %s. Let this user write its configuration folder (%s), or set "
                     "ZEL_REGISTRY_DIR to a folder both the server and its clients may write.\n",
                     progId.c_str(), result.message.c_str(),
                     LocateHive(HKEY_CURRENT_USER).file.c_str());
    }
    return result;
}

std::unique_ptr<FrameWindow> HeadlessPlatform::CreateFrameWindow()
{
    return std::make_unique<HeadlessFrameWindow>(
        [this](const std::string& text) { m_server.EmitStatusText(text); });
}

std::unique_ptr<FormHost> HeadlessPlatform::CreateForm(CZelDoc& doc, MessageSink& messages)
{
    return std::make_unique<ReportingForm>(doc, messages,
                                           [this](int position, int lower, int upper) {
                                               m_server.EmitProgress(position, lower, upper);
                                           });
}

void HeadlessPlatform::StartSplash(const SplashSettings&)
{
    // No display to show the picture on.
}

std::unique_ptr<BytePort> HeadlessPlatform::CreateMotionPort()
{
    return std::make_unique<SerialPort>();
}

TickClock& HeadlessPlatform::Clock()
{
    return SteadyTickClock::Instance();
}

} // namespace zel
