#include "platform/dbus/BusDispatchServer.h"

#include "platform/automation/OleException.h"
#include "platform/automation/VariantCodec.h"
#include "platform/dbus/BusWire.h"
#include "platform/dbus/DispatchAnswer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <deque>

namespace zel {

namespace {

const char* const kIntrospection = "  <interface name=\"org.zel.Dispatch\">\n"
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

// Receives the interface's calls for one object path and runs them in turn.
class DispatchEndpoint final : public QDBusVirtualObject {
public:
    DispatchEndpoint(std::shared_ptr<IDispatch> object, QDBusConnection connection)
        : m_object(std::move(object)), m_connection(std::move(connection))
    {
    }

    QString introspect(const QString&) const override
    {
        return QString::fromLatin1(kIntrospection);
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage) {
            return false;
        }
        if (!message.interface().isEmpty() &&
            message.interface() != QLatin1String(kDispatchInterface)) {
            return false;
        }
        if (message.member() != QLatin1String("GetIDsOfNames") &&
            message.member() != QLatin1String("Invoke")) {
            return false;
        }
        m_queue.push_back(message);
        if (!m_running) {
            RunQueue();
        }
        return true;
    }

    // Answers every call still waiting; the object is about to go.
    void Shutdown()
    {
        m_closed = true;
        while (!m_queue.empty()) {
            m_connection.send(m_queue.front().createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                QStringLiteral("The automation object was withdrawn")));
            m_queue.pop_front();
        }
        m_object.reset();
    }

private:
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
        return AnswerDispatchMessage(*m_object, message);
    }

    std::shared_ptr<IDispatch> m_object;
    QDBusConnection m_connection;
    std::deque<QDBusMessage> m_queue;
    bool m_running = false;
    bool m_closed = false;
};

std::atomic<int> g_connectionCount{0};

} // namespace

struct BusDispatchServer::Impl {
    QString connectionName;
    QString busName;
    QString objectPath;
    std::unique_ptr<DispatchEndpoint> endpoint;
};

BusDispatchServer::BusDispatchServer() = default;

BusDispatchServer::~BusDispatchServer()
{
    Unpublish();
}

bool BusDispatchServer::IsPublished() const
{
    return m_impl != nullptr;
}

bool BusDispatchServer::Publish(std::shared_ptr<IDispatch> object, const std::string& busName,
                                const std::string& objectPath, std::string& error)
{
    Unpublish();
    if (!object) {
        error = "no object to publish";
        return false;
    }
    if (!IsValidBusName(busName)) {
        error = "not a valid bus name: \"" + busName + "\"";
        return false;
    }
    if (!IsValidObjectPath(objectPath)) {
        error = "not a valid object path: \"" + objectPath + "\"";
        return false;
    }
    if (!QCoreApplication::instance()) {
        error = "no QCoreApplication";
        return false;
    }
    auto impl = std::make_unique<Impl>();
    impl->connectionName =
        QStringLiteral("zel-dispatch-server-%1").arg(g_connectionCount.fetch_add(1));
    impl->busName = QString::fromStdString(busName);
    impl->objectPath = QString::fromStdString(objectPath);
    QDBusConnection connection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, impl->connectionName);
    if (!connection.isConnected()) {
        error = "cannot reach the session bus: " + connection.lastError().message().toStdString();
        QDBusConnection::disconnectFromBus(impl->connectionName);
        return false;
    }
    impl->endpoint = std::make_unique<DispatchEndpoint>(std::move(object), connection);
    if (!connection.registerVirtualObject(impl->objectPath, impl->endpoint.get(),
                                          QDBusConnection::SingleNode)) {
        error = "object path already in use: " + objectPath;
        QDBusConnection::disconnectFromBus(impl->connectionName);
        return false;
    }
    const auto reply = connection.interface()->registerService(
        impl->busName, QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        error = "bus name " + busName + " is already owned" +
                (reply.isValid() ? std::string() : ": " + reply.error().message().toStdString());
        connection.unregisterObject(impl->objectPath);
        QDBusConnection::disconnectFromBus(impl->connectionName);
        return false;
    }
    m_impl = std::move(impl);
    return true;
}

void BusDispatchServer::Unpublish()
{
    if (!m_impl) {
        return;
    }
    QDBusConnection connection(m_impl->connectionName);
    connection.interface()->unregisterService(m_impl->busName);
    connection.unregisterObject(m_impl->objectPath);
    m_impl->endpoint->Shutdown();
    QDBusConnection::disconnectFromBus(m_impl->connectionName);
    m_impl.reset();
}

} // namespace zel
