/*
 * Puts an automation object on D-Bus by joining one described dispatch interface to an object
 * server that hands its queued calls to AnswerDispatchCall. The description is filled in once, in
 * the constructor, and serves later publications too. The object is held from Publish until
 * Unpublish, while the server's callback has only a bare pointer to it.
 */
#include "platform/dbus/BusDispatchServer.h"

#include "platform/dbus/BusWire.h"
#include "platform/dbus/DispatchAnswer.h"

#include <QCoreApplication>

namespace zel {

void EnsureQtApplication()
{
    if (QCoreApplication::instance()) {
        return;
    }
    // QCoreApplication keeps using argc and argv for as long as it lives, so they are static; the
    // application itself is not deleted.
    static int argc = 1;
    static char name[] = "zel";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
}

BusDispatchServer::BusDispatchServer() : m_interface(kDispatchInterface)
{
    DescribeDispatchInterface(m_interface);
}

BusDispatchServer::~BusDispatchServer()
{
    Unpublish();
}

bool BusDispatchServer::IsPublished() const
{
    return m_server.IsPublished();
}

bool BusDispatchServer::Publish(std::shared_ptr<IDispatch> object, const std::string& busName,
                                const std::string& objectPath, std::string& error,
                                const BusServerOptions& options)
{
    Unpublish();
    if (!object) {
        error = "no object to publish";
        return false;
    }
    m_object = std::move(object);
    IDispatch* target = m_object.get();
    if (!m_server.Publish(
            busName, objectPath, {&m_interface},
            [target](sd_bus_message* call) { AnswerDispatchCall(*target, call); }, options,
            error)) {
        m_object.reset();
        return false;
    }
    return true;
}

void BusDispatchServer::Unpublish()
{
    // The server goes first because its callback still points at the object.
    m_server.Unpublish();
    m_object.reset();
}

const std::string& BusDispatchServer::PeerAddress() const
{
    return m_server.PeerAddress();
}

int BusDispatchServer::RefusedPeerCount() const
{
    return m_server.RefusedPeerCount();
}

} // namespace zel
