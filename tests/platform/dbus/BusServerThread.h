#pragma once
// Publishes an automation object on the test's session bus from a thread of its own with its own
// Qt event loop, as a server program publishes from its main thread, so that a test can call it
// over the bus from its main thread. Ends the thread (unpublishing first) on destruction. No Qt
// types in this header.
#include "platform/automation/Dispatch.h"

#include <memory>
#include <string>
#include <thread>

namespace zel::test {

class BusServerThread {
public:
    BusServerThread(std::shared_ptr<IDispatch> object, const std::string& busName,
                    const std::string& objectPath);
    ~BusServerThread();
    BusServerThread(const BusServerThread&) = delete;
    BusServerThread& operator=(const BusServerThread&) = delete;

    bool Published() const;
    const std::string& Error() const;
    // The thread that answers the calls.
    std::thread::id ThreadId() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zel::test
