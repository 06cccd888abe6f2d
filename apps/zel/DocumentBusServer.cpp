#include "apps/zel/DocumentBusServer.h"

#include "platform/automation/OleException.h"
#include "platform/automation/VariantCodec.h"
#include "platform/dbus/BusWire.h"
#include "platform/dbus/DispatchAnswer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <cstdio>
#include <deque>
#include <set>

namespace zel {

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

const char* const kDispatchXml = "  <interface name=\"org.zel.Dispatch\">\n"
                                 "    <method name=\"GetIDsOfNames\">\n"
                                 "      <arg name=\"name\" type=\"s\" direction=\"in\"/>\n"
                                 "      <arg name=\"hresult\" type=\"i\" direction=\"out\"/>\n"
                                 "      <arg name=\"dispid\" type=\"i\" direction=\"out\"/>\n"
                                 "    </method>\n"
                                 "    <method name=\"Invoke\">\n"
                                 "      <arg name=\"dispid\" type=\"i\" direction=\"in\"/>\n"
                                 "      <arg name=\"flags\" type=\"q\" direction=\"in\"/>\n"
                                 "      <arg name=\"args\" type=\"ay\" direction=\"in\"/>\n"
                                 "      <arg name=\"hresult\" type=\"i\" direction=\"out\"/>\n"
                                 "      <arg name=\"argErr\" type=\"u\" direction=\"out\"/>\n"
                                 "      <arg name=\"values\" type=\"ay\" direction=\"out\"/>\n"
                                 "    </method>\n"
                                 "  </interface>\n";

const char* const kPropertiesXml = "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
                                   "    <method name=\"Get\">\n"
                                   "      <arg name=\"interface\" type=\"s\" direction=\"in\"/>\n"
                                   "      <arg name=\"name\" type=\"s\" direction=\"in\"/>\n"
                                   "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
                                   "    </method>\n"
                                   "    <method name=\"Set\">\n"
                                   "      <arg name=\"interface\" type=\"s\" direction=\"in\"/>\n"
                                   "      <arg name=\"name\" type=\"s\" direction=\"in\"/>\n"
                                   "      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
                                   "    </method>\n"
                                   "    <method name=\"GetAll\">\n"
                                   "      <arg name=\"interface\" type=\"s\" direction=\"in\"/>\n"
                                   "      <arg name=\"values\" type=\"a{sv}\" direction=\"out\"/>\n"
                                   "    </method>\n"
                                   "  </interface>\n";

// The bus type a value of automation type `vt` travels as on the plain interface.
const char* BusType(VARTYPE vt)
{
    switch (vt & VT_TYPEMASK) {
    case VT_I2:
        return "n";
    case VT_I4:
        return "i";
    case VT_UI4:
        return "u";
    case VT_R4:
    case VT_R8:
        return "d";
    case VT_BOOL:
        return "b";
    case VT_BSTR:
        return "s";
    default:
        return "v";
    }
}

QVariant ToBus(const Variant& value)
{
    switch (value.vt()) {
    case VT_I2:
        return QVariant::fromValue(qint16(value.GetI2()));
    case VT_I4:
        return QVariant::fromValue(qint32(value.GetI4()));
    case VT_UI4:
        return QVariant::fromValue(quint32(value.GetUI4()));
    case VT_R4:
        return QVariant::fromValue(double(value.GetR4()));
    case VT_R8:
        return QVariant::fromValue(value.GetR8());
    case VT_BOOL:
        return QVariant::fromValue(value.GetBool() != FALSE);
    case VT_BSTR:
        return QVariant::fromValue(QString::fromStdString(value.GetBstr()));
    default:
        return QVariant::fromValue(QString());
    }
}

// False for a bus type that has no automation counterpart here.
bool FromBus(QVariant value, Variant& out)
{
    if (value.canConvert<QDBusVariant>() &&
        value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        out = Variant::Bool(value.toBool() ? TRUE : FALSE);
        return true;
    case QMetaType::Short:
    case QMetaType::UChar:
        out = Variant(std::int16_t(value.toInt()));
        return true;
    case QMetaType::UShort:
    case QMetaType::Int:
        out = Variant(std::int32_t(value.toInt()));
        return true;
    case QMetaType::UInt:
        out = Variant(std::uint32_t(value.toUInt()));
        return true;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        out = Variant(value.toDouble());
        return true;
    case QMetaType::QString:
        out = Variant(value.toString().toStdString());
        return true;
    default:
        return false;
    }
}

class DocumentEndpoint final : public QDBusVirtualObject {
public:
    DocumentEndpoint(std::shared_ptr<DispatchTable> table, QDBusConnection connection)
        : m_table(std::move(table)), m_connection(std::move(connection)),
          m_watcher(QString(), m_connection, QDBusServiceWatcher::WatchForUnregistration)
    {
        m_interfaceXml = QString::fromLatin1(kDispatchXml) + QString::fromLatin1(kPropertiesXml) +
                         QString::fromStdString(DocumentBusServer::PlainInterfaceXml(*m_table));
        QObject::connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered,
                         [this](const QString& name) { ClientLeft(name); });
    }

    QString introspect(const QString&) const override { return m_interfaceXml; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage || m_closed) {
            return false;
        }
        NoteClient(message.service());
        m_queue.push_back(message);
        if (!m_running) {
            RunQueue();
        }
        return true;
    }

    void Shutdown()
    {
        m_closed = true;
        while (!m_queue.empty()) {
            m_connection.send(m_queue.front().createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                QStringLiteral("The automation object was withdrawn")));
            m_queue.pop_front();
        }
    }

    std::function<void()> arrived;
    std::function<void()> gone;
    std::size_t ClientCount() const { return m_clients.size(); }

private:
    void NoteClient(const QString& name)
    {
        if (name.isEmpty() || m_clients.count(name) != 0) {
            return;
        }
        m_clients.insert(name);
        m_watcher.addWatchedService(name);
        // The client may have left before its call was read: ask the bus.
        if (!m_connection.interface()->isServiceRegistered(name).value()) {
            ClientLeft(name);
            return;
        }
        if (arrived) {
            arrived();
        }
    }

    void ClientLeft(const QString& name)
    {
        m_watcher.removeWatchedService(name);
        if (m_clients.erase(name) != 0 && m_clients.empty() && gone) {
            gone();
        }
    }

    void RunQueue()
    {
        m_running = true;
        while (!m_queue.empty() && !m_closed) {
            const QDBusMessage message = m_queue.front();
            m_queue.pop_front();
            m_connection.send(Answer(message));
        }
        m_running = false;
    }

    QDBusMessage Answer(const QDBusMessage& message)
    {
        const QString interface = message.interface();
        const QString member = message.member();
        try {
            if (interface == QLatin1String(kPropertiesInterface)) {
                return AnswerProperty(message);
            }
            const bool generic =
                interface == QLatin1String(kDispatchInterface) ||
                (interface.isEmpty() &&
                 (member == QLatin1String("Invoke") || member == QLatin1String("GetIDsOfNames")));
            if (generic) {
                return AnswerDispatch(message);
            }
            if (interface.isEmpty() || interface == QLatin1String(kDocumentInterface)) {
                return AnswerPlain(message);
            }
            return message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                QStringLiteral("No such interface: ") + interface);
        } catch (const COleException& e) {
            return message.createErrorReply(DispatchExceptionErrorName(e.m_sc),
                                            QString::fromStdString(e.GetErrorText()));
        } catch (const std::exception& e) {
            return message.createErrorReply(DispatchExceptionErrorName(E_FAIL),
                                            QString::fromStdString(e.what()));
        }
    }

    QDBusMessage AnswerDispatch(const QDBusMessage& message)
    {
        return AnswerDispatchMessage(*m_table, message);
    }

    QDBusMessage AnswerPlain(const QDBusMessage& message)
    {
        const DispatchMember* member = m_table->FindMember(message.member().toStdString());
        if (member == nullptr || member->kind != DispatchMemberKind::Method) {
            return UnknownMethod(message);
        }
        const QList<QVariant> in = message.arguments();
        std::vector<WireValue> wire;
        int next = 0;
        for (const VARTYPE parameter : member->parameters) {
            if (parameter & VT_BYREF) {
                const VARTYPE base = parameter & VT_TYPEMASK;
                wire.push_back({parameter, base == VT_BSTR ? Variant(std::string())
                                                           : Variant(std::int32_t(0))});
                continue;
            }
            if (next >= in.size()) {
                return InvalidArgsReply(message, member->name + " takes more arguments");
            }
            WireValue value;
            if (!FromBus(in[next], value.value)) {
                return InvalidArgsReply(message, "argument " + std::to_string(next + 1) + " of " +
                                                     member->name + " has an unsupported type");
            }
            value.vt = value.value.vt();
            wire.push_back(std::move(value));
            ++next;
        }
        if (next != in.size()) {
            return InvalidArgsReply(message, member->name + " takes fewer arguments");
        }
        ReferenceSlots references(std::move(wire));
        Variant result;
        ExceptionInfo info;
        unsigned argErr = 0;
        const HRESULT hr = m_table->Invoke(member->dispid, DISPATCH_METHOD, references.Arguments(),
                                           &result, &info, &argErr);
        if (Failed(hr)) {
            return Failure(message, hr, info, member->name);
        }
        QList<QVariant> out;
        if (member->type != VT_EMPTY) {
            out.push_back(ToBus(result.ConvertedTo(member->type)));
        }
        for (const Variant& value : references.Outputs()) {
            out.push_back(ToBus(value));
        }
        return message.createReply(out);
    }

    QDBusMessage AnswerProperty(const QDBusMessage& message)
    {
        const QList<QVariant> in = message.arguments();
        const QString method = message.member();
        if (method == QLatin1String("GetAll")) {
            QVariantMap all;
            for (const DispatchMember& m : m_table->Members()) {
                if (m.kind == DispatchMemberKind::Property && m.get) {
                    all.insert(QString::fromStdString(m.name), ToBus(m.get()));
                }
            }
            return message.createReply(QVariant::fromValue(all));
        }
        if (in.size() < 2) {
            return InvalidArgsReply(message, "the interface and the property's name are needed");
        }
        const DispatchMember* member = m_table->FindMember(in[1].toString().toStdString());
        if (member == nullptr || member->kind != DispatchMemberKind::Property) {
            return InvalidArgsReply(message, "no property " + in[1].toString().toStdString());
        }
        ExceptionInfo info;
        unsigned argErr = 0;
        if (method == QLatin1String("Get")) {
            Variant value;
            const HRESULT hr =
                m_table->Invoke(member->dispid, DISPATCH_PROPERTYGET, {}, &value, &info, &argErr);
            if (Failed(hr)) {
                return Failure(message, hr, info, member->name);
            }
            return message.createReply(
                QVariant::fromValue(QDBusVariant(ToBus(value.ConvertedTo(member->type)))));
        }
        if (method == QLatin1String("Set") && in.size() == 3) {
            Variant value;
            if (!FromBus(in[2], value)) {
                return InvalidArgsReply(message, "the value of " + member->name +
                                                     " has an unsupported type");
            }
            const HRESULT hr = m_table->Invoke(member->dispid, DISPATCH_PROPERTYPUT, {value},
                                               nullptr, &info, &argErr);
            if (Failed(hr)) {
                return Failure(message, hr, info, member->name);
            }
            return message.createReply();
        }
        return UnknownMethod(message);
    }

    QDBusMessage Failure(const QDBusMessage& message, HRESULT hr, const ExceptionInfo& info,
                         const std::string& name)
    {
        if (hr == DISP_E_EXCEPTION) {
            return message.createErrorReply(DispatchExceptionErrorName(info.scode),
                                            QString::fromStdString(info.description));
        }
        if (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND ||
            hr == DISP_E_OVERFLOW) {
            return InvalidArgsReply(message, name + ": " + COleException(hr).GetErrorText());
        }
        return message.createErrorReply(DispatchExceptionErrorName(hr),
                                        QString::fromStdString(COleException(hr).GetErrorText()));
    }

    static QDBusMessage UnknownMethod(const QDBusMessage& message)
    {
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                        QStringLiteral("No such method: ") + message.member());
    }

    std::shared_ptr<DispatchTable> m_table;
    QDBusConnection m_connection;
    QDBusServiceWatcher m_watcher;
    QString m_interfaceXml;
    std::deque<QDBusMessage> m_queue;
    std::set<QString> m_clients;
    bool m_running = false;
    bool m_closed = false;
};

} // namespace

struct DocumentBusServer::Impl {
    QString connectionName = QStringLiteral("zel-document-server");
    QString busName;
    QString objectPath;
    std::unique_ptr<DocumentEndpoint> endpoint;
    std::function<void()> arrived;
    std::function<void()> gone;
};

DocumentBusServer::DocumentBusServer() : m_impl(std::make_unique<Impl>()) {}

DocumentBusServer::~DocumentBusServer()
{
    Unpublish();
}

std::string DocumentBusServer::PlainInterfaceXml(const DispatchTable& table)
{
    std::string xml = std::string("  <interface name=\"") + kDocumentInterface + "\">\n";
    for (const DispatchMember& m : table.Members()) {
        if (m.kind == DispatchMemberKind::Property) {
            const char* access = m.get && m.put ? "readwrite" : (m.get ? "read" : "write");
            xml += "    <property name=\"" + m.name + "\" type=\"" + BusType(m.type) +
                   "\" access=\"" + access + "\"/>\n";
            continue;
        }
        xml += "    <method name=\"" + m.name + "\">\n";
        int index = 0;
        for (const VARTYPE p : m.parameters) {
            const bool out = (p & VT_BYREF) != 0;
            xml += "      <arg name=\"arg" + std::to_string(index++) + "\" type=\"" + BusType(p) +
                   "\" direction=\"" + (out ? "out" : "in") + "\"/>\n";
        }
        if (m.type != VT_EMPTY) {
            // The result comes before the by-reference outputs.
            const std::size_t at = xml.rfind("    <method name=");
            const std::size_t after = xml.find('\n', at) + 1;
            xml.insert(after, std::string("      <arg name=\"result\" type=\"") + BusType(m.type) +
                                  "\" direction=\"out\"/>\n");
        }
        xml += "    </method>\n";
    }
    return xml + "  </interface>\n";
}

bool DocumentBusServer::Publish(std::shared_ptr<DispatchTable> object, const std::string& busName,
                                const std::string& objectPath, std::string& error)
{
    Unpublish();
    if (!object) {
        error = "no object to publish";
        return false;
    }
    if (!IsValidBusName(busName) || !IsValidObjectPath(objectPath)) {
        error = "not a valid bus name or object path: \"" + busName + "\" \"" + objectPath + "\"";
        return false;
    }
    if (!QCoreApplication::instance()) {
        error = "no QCoreApplication";
        return false;
    }
    QDBusConnection connection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_impl->connectionName);
    if (!connection.isConnected()) {
        error = "cannot reach the session bus: " + connection.lastError().message().toStdString();
        QDBusConnection::disconnectFromBus(m_impl->connectionName);
        return false;
    }
    m_impl->busName = QString::fromStdString(busName);
    m_impl->objectPath = QString::fromStdString(objectPath);
    auto endpoint = std::make_unique<DocumentEndpoint>(std::move(object), connection);
    endpoint->arrived = [this] {
        if (m_impl->arrived) {
            m_impl->arrived();
        }
    };
    endpoint->gone = [this] {
        if (m_impl->gone) {
            m_impl->gone();
        }
    };
    if (!connection.registerVirtualObject(m_impl->objectPath, endpoint.get(),
                                          QDBusConnection::SingleNode)) {
        error = "object path already in use: " + objectPath;
        QDBusConnection::disconnectFromBus(m_impl->connectionName);
        return false;
    }
    const auto reply = connection.interface()->registerService(
        m_impl->busName, QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        error = "the bus name " + busName + " is owned by another process" +
                (reply.isValid() ? std::string() : ": " + reply.error().message().toStdString());
        connection.unregisterObject(m_impl->objectPath);
        QDBusConnection::disconnectFromBus(m_impl->connectionName);
        return false;
    }
    m_impl->endpoint = std::move(endpoint);
    return true;
}

void DocumentBusServer::Unpublish()
{
    if (!m_impl->endpoint) {
        return;
    }
    QDBusConnection connection(m_impl->connectionName);
    connection.interface()->unregisterService(m_impl->busName);
    connection.unregisterObject(m_impl->objectPath);
    m_impl->endpoint->Shutdown();
    QDBusConnection::disconnectFromBus(m_impl->connectionName);
    m_impl->endpoint.reset();
}

void DocumentBusServer::SetClientHandlers(std::function<void()> arrived, std::function<void()> gone)
{
    m_impl->arrived = std::move(arrived);
    m_impl->gone = std::move(gone);
}

std::size_t DocumentBusServer::ClientCount() const
{
    return m_impl->endpoint ? m_impl->endpoint->ClientCount() : 0;
}

} // namespace zel
