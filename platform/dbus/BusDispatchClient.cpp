#include "platform/dbus/BusDispatchClient.h"

#include "platform/automation/ClassFactories.h"
#include "platform/automation/OleException.h"
#include "platform/automation/VariantCodec.h"
#include "platform/dbus/BusWire.h"
#include "platform/dbus/DetachedProcess.h"
#include "platform/registry/RegistryKey.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <climits>
#include <cstdlib>

namespace zel {

namespace {

// The bus treats INT_MAX as "wait for ever".
constexpr int kNoTimeout = INT_MAX;

bool StartsWith(const QString& text, const char* prefix)
{
    return text.startsWith(QLatin1String(prefix));
}

class BusDispatchProxy final : public IDispatch {
public:
    BusDispatchProxy(QString owner, QString busName, QString path)
        : m_owner(std::move(owner)), m_busName(std::move(busName)), m_path(std::move(path))
    {
    }

    HRESULT GetIDsOfNames(const std::string& name, DISPID& dispid) override
    {
        dispid = DISPID_UNKNOWN;
        QDBusMessage call = QDBusMessage::createMethodCall(
            m_owner, m_path, QLatin1String(kDispatchInterface), QStringLiteral("GetIDsOfNames"));
        call << QString::fromStdString(name);
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(call, QDBus::Block, kNoTimeout);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            ExceptionInfo info;
            return MapFailure(reply, info) == DISP_E_EXCEPTION ? info.scode : E_FAIL;
        }
        if (reply.signature() != QLatin1String("ii")) {
            return E_UNEXPECTED;
        }
        const HRESULT hr = reply.arguments()[0].toInt();
        if (Succeeded(hr)) {
            dispid = reply.arguments()[1].toInt();
        }
        return hr;
    }

    HRESULT Invoke(DISPID dispid, WORD flags, const std::vector<Variant>& args, Variant* result,
                   ExceptionInfo* excepInfo, unsigned* argErr) override
    {
        ExceptionInfo info;
        const HRESULT hr = DoInvoke(dispid, flags, args, result, info, argErr);
        if (hr == DISP_E_EXCEPTION && excepInfo) {
            *excepInfo = info;
        }
        return hr;
    }

private:
    HRESULT DoInvoke(DISPID dispid, WORD flags, const std::vector<Variant>& args, Variant* result,
                     ExceptionInfo& info, unsigned* argErr)
    {
        std::vector<std::uint8_t> bytes;
        try {
            EncodeVariants(args, bytes);
        } catch (const COleException& e) {
            return e.m_sc;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            m_owner, m_path, QLatin1String(kDispatchInterface), QStringLiteral("Invoke"));
        call << qint32(dispid) << QVariant::fromValue(quint16(flags))
             << QByteArray(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<qsizetype>(bytes.size()));
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(call, QDBus::Block, kNoTimeout);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return MapFailure(reply, info);
        }
        if (reply.signature() != QLatin1String("iuay")) {
            return Malformed(info, "unexpected reply signature " + reply.signature().toStdString());
        }
        const QList<QVariant> out = reply.arguments();
        const HRESULT hr = out[0].toInt();
        if (Failed(hr)) {
            if (argErr) {
                *argErr = out[1].toUInt();
            }
            return hr;
        }
        const QByteArray payload = out[2].toByteArray();
        std::vector<WireValue> values;
        std::string error;
        if (!DecodeVariants(reinterpret_cast<const std::uint8_t*>(payload.constData()),
                            static_cast<std::size_t>(payload.size()), values, error) ||
            values.empty()) {
            return Malformed(info, error.empty() ? "no result" : error);
        }
        std::vector<Variant> outputs;
        outputs.reserve(values.size() - 1);
        for (std::size_t i = 1; i < values.size(); ++i) {
            outputs.push_back(std::move(values[i].value));
        }
        try {
            WriteBackReferences(args, outputs);
        } catch (const COleException& e) {
            return Malformed(info, e.GetErrorText());
        }
        if (result) {
            *result = std::move(values[0].value);
        }
        return hr;
    }

    HRESULT Malformed(ExceptionInfo& info, const std::string& what)
    {
        info = ExceptionInfo{0, E_UNEXPECTED, "D-Bus",
                             "The automation server " + m_busName.toStdString() +
                                 " sent a reply that cannot be read: " + what};
        return DISP_E_EXCEPTION;
    }

    // Every failure of a call that is not the object's own answer.
    HRESULT MapFailure(const QDBusMessage& reply, ExceptionInfo& info)
    {
        const QString name = reply.errorName();
        const std::string server = m_busName.toStdString();
        const std::string detail =
            name.toStdString() + (reply.errorMessage().isEmpty()
                                      ? std::string()
                                      : ": " + reply.errorMessage().toStdString());
        info = ExceptionInfo{};
        info.source = "D-Bus";
        if (StartsWith(name, kDispatchExceptionError)) {
            info.source = server;
            info.description = reply.errorMessage().toStdString();
            const QString suffix = name.mid(int(std::strlen(kDispatchExceptionError)));
            bool ok = false;
            if (suffix.startsWith(QLatin1String(".E"))) {
                info.scode = static_cast<SCODE>(suffix.mid(2).toUInt(&ok, 16));
            }
            if (!ok) {
                info.scode = 0;
            }
        } else if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply")) {
            info.scode = RPC_E_DISCONNECTED;
            info.description = "The automation server " + server +
                               " ended or left the bus without answering the call (" + detail + ")";
        } else if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                   name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            info.scode = RPC_E_DISCONNECTED;
            info.description =
                "The automation server " + server + " is no longer on the bus (" + detail + ")";
        } else if (name == QLatin1String("org.freedesktop.DBus.Error.Disconnected")) {
            info.scode = RPC_E_DISCONNECTED;
            info.description = "The connection to the session bus is lost (" + detail + ")";
        } else if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
                   name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
                   name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")) {
            info.scode = CO_E_OBJNOTCONNECTED;
            info.description = "The automation server " + server + " has no automation object at " +
                               m_path.toStdString() + " (" + detail + ")";
        } else {
            info.scode = E_FAIL;
            info.description =
                "The call to the automation server " + server + " failed (" + detail + ")";
        }
        return DISP_E_EXCEPTION;
    }

    QString m_owner; // the unique name of the process bound to
    QString m_busName;
    QString m_path;
};

QDBusConnection ConnectedSessionBus()
{
    EnsureQtApplication();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        throw COleException(CO_E_SERVER_EXEC_FAILURE, "Cannot reach the D-Bus session bus: " +
                                                          bus.lastError().message().toStdString());
    }
    return bus;
}

bool HasOwner(QDBusConnection& bus, const QString& name)
{
    const auto reply = bus.interface()->isServiceRegistered(name);
    return reply.isValid() && reply.value();
}

std::string QueryText(const RegistryKey& key, const char* name)
{
    return key.QueryString(name).value_or(std::string());
}

} // namespace

void EnsureQtApplication()
{
    if (QCoreApplication::instance()) {
        return;
    }
    static int argc = 1;
    static char name[] = "zel";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
}

bool WaitForBusName(const std::string& busName, int timeoutMs)
{
    QDBusConnection bus = ConnectedSessionBus();
    const QString name = QString::fromStdString(busName);
    if (HasOwner(bus, name)) {
        return true;
    }
    // The watcher lives in a thread of its own, with its own event loop and its own bus
    // connection (the shared one delivers its signals to the main thread's loop), so that
    // waiting never runs the caller's events (timers, queued automation calls) inside this call.
    static std::atomic<int> watchCount{0};
    const QString connectionName = QStringLiteral("zel-name-watch-%1").arg(watchCount.fetch_add(1));
    QThread* thread = QThread::create([connectionName, name, timeoutMs] {
        {
            QDBusConnection watchBus =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
            QEventLoop loop;
            QDBusServiceWatcher watcher(name, watchBus, QDBusServiceWatcher::WatchForRegistration);
            QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop,
                             &QEventLoop::quit);
            QTimer deadline;
            deadline.setSingleShot(true);
            QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
            deadline.start(timeoutMs);
            // Asked on the same connection after the watcher is armed: a name that appears in
            // between is not missed.
            if (watchBus.isConnected() && !HasOwner(watchBus, name)) {
                loop.exec();
            }
        }
        QDBusConnection::disconnectFromBus(connectionName);
    });
    thread->start();
    thread->wait();
    delete thread;
    return HasOwner(bus, name);
}

std::shared_ptr<IDispatch> BindBusObject(const std::string& busName, const std::string& objectPath)
{
    if (!IsValidBusName(busName) || !IsValidObjectPath(objectPath)) {
        throw COleException(CO_E_CLASSSTRING, "Not a valid bus name and object path: \"" + busName +
                                                  "\" \"" + objectPath + "\"");
    }
    QDBusConnection bus = ConnectedSessionBus();
    const QString name = QString::fromStdString(busName);
    const auto owner = bus.interface()->serviceOwner(name);
    if (!owner.isValid() || owner.value().isEmpty()) {
        throw COleException(RPC_E_DISCONNECTED,
                            "The automation server " + busName + " is not on the bus");
    }
    return std::make_shared<BusDispatchProxy>(owner.value(), name,
                                              QString::fromStdString(objectPath));
}

std::shared_ptr<IDispatch> ActivateBusObject(const std::string& progId, int startTimeoutMs)
{
    const std::string keyName = "HKEY_CLASSES_ROOT\\" + progId;
    if (progId.empty() || progId.find('\\') != std::string::npos) {
        throw COleException(CO_E_CLASSSTRING,
                            DescribeHResult(CO_E_CLASSSTRING) + " \"" + progId + "\"");
    }
    RegistryKey key;
    const RegistryResult opened = RegistryKey::Open(HKEY_CLASSES_ROOT, progId, KEY_READ, key);
    if (!opened) {
        throw COleException(CO_E_CLASSSTRING,
                            DescribeHResult(CO_E_CLASSSTRING) + " \"" + progId + "\": " +
                                (opened.status == RegistryStatus::NotFound ? keyName + " is missing"
                                                                           : opened.message));
    }
    const std::string busName = QueryText(key, "BusName");
    std::string objectPath = QueryText(key, "ObjectPath");
    const std::string startCommand = QueryText(key, "StartCommand");
    if (objectPath.empty()) {
        objectPath = "/";
    }
    if (!IsValidBusName(busName)) {
        throw COleException(REGDB_E_CLASSNOTREG, DescribeHResult(REGDB_E_CLASSNOTREG) + ": " +
                                                     keyName + " has no valid \"BusName\"");
    }
    if (!IsValidObjectPath(objectPath)) {
        throw COleException(REGDB_E_CLASSNOTREG, DescribeHResult(REGDB_E_CLASSNOTREG) + ": " +
                                                     keyName + " has no valid \"ObjectPath\"");
    }

    QDBusConnection bus = ConnectedSessionBus();
    if (!HasOwner(bus, QString::fromStdString(busName))) {
        const std::string failed = DescribeHResult(CO_E_SERVER_EXEC_FAILURE) + ": " + progId;
        if (startCommand.empty()) {
            throw COleException(CO_E_SERVER_EXEC_FAILURE, failed + " is not running and " +
                                                              keyName + " has no \"StartCommand\"");
        }
        std::vector<std::string> words;
        std::string error;
        int pid = 0;
        if (!SplitCommandLine(startCommand, words, error) || !StartDetached(words, pid, error)) {
            throw COleException(CO_E_SERVER_EXEC_FAILURE, failed + ": " + error);
        }
        if (!WaitForBusName(busName, startTimeoutMs)) {
            throw COleException(CO_E_SERVER_EXEC_FAILURE,
                                failed + ": the server (process " + std::to_string(pid) +
                                    ") did not appear on the bus as " + busName + " within " +
                                    std::to_string(startTimeoutMs / 1000.0).substr(0, 4) + " s");
        }
    }
    return BindBusObject(busName, objectPath);
}

void InstallBusActivation()
{
    SetActivationFactory([](const std::string& progId) { return ActivateBusObject(progId); });
}

RegistryResult RegisterBusServer(const std::string& progId, const BusServerRegistration& entry)
{
    if (progId.empty() || progId.find('\\') != std::string::npos ||
        !IsValidBusName(entry.busName) || !IsValidObjectPath(entry.objectPath)) {
        return {RegistryStatus::InvalidName, "not a valid ProgID, bus name or object path: \"" +
                                                 progId + "\" \"" + entry.busName + "\" \"" +
                                                 entry.objectPath + "\""};
    }
    RegistryKey key;
    RegistryResult result = RegistryKey::Create(HKEY_CLASSES_ROOT, progId, KEY_WRITE, key);
    if (!result) {
        return result;
    }
    if (!(result = key.SetString("BusName", entry.busName))) {
        return result;
    }
    if (!(result = key.SetString("ObjectPath", entry.objectPath))) {
        return result;
    }
    if (!entry.startCommand.empty()) {
        result = key.SetString("StartCommand", entry.startCommand);
    }
    return result;
}

} // namespace zel
