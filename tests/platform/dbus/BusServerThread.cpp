/*
 * Hosts a bus server on a thread with its own event loop. The constructor and the destructor hand
 * lambdas to a QObject moved to that thread and wait for each, so the server is created, published
 * and destroyed where it answers calls. The getters read results that were stored before the
 * constructor returned, and so need no lock.
 */
#include "tests/platform/dbus/BusServerThread.h"

#include "platform/dbus/BusDispatchServer.h"

#include <QObject>
#include <QThread>

namespace zel::test {

struct BusServerThread::Impl {
    QThread thread;
    QObject context;
    std::unique_ptr<BusDispatchServer> server;
    bool published = false;
    std::string error;
    std::thread::id threadId;
};

BusServerThread::BusServerThread(std::shared_ptr<IDispatch> object, const std::string& busName,
                                 const std::string& objectPath)
    : m_impl(std::make_unique<Impl>())
{
    Impl& impl = *m_impl;
    impl.thread.start();
    impl.context.moveToThread(&impl.thread);
    QMetaObject::invokeMethod(
        &impl.context,
        [&] {
            impl.threadId = std::this_thread::get_id();
            impl.server = std::make_unique<BusDispatchServer>();
            impl.published = impl.server->Publish(object, busName, objectPath, impl.error);
        },
        Qt::BlockingQueuedConnection);
}

BusServerThread::~BusServerThread()
{
    Impl& impl = *m_impl;
    // Must come before quit(): once the event loop has ended, the blocking call would never
    // return.
    QMetaObject::invokeMethod(
        &impl.context, [&] { impl.server.reset(); }, Qt::BlockingQueuedConnection);
    impl.thread.quit();
    impl.thread.wait();
}

bool BusServerThread::Published() const
{
    return m_impl->published;
}

const std::string& BusServerThread::Error() const
{
    return m_impl->error;
}

std::thread::id BusServerThread::ThreadId() const
{
    return m_impl->threadId;
}

} // namespace zel::test
