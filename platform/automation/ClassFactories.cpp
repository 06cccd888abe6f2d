/*
 * Keeps one process-wide table of object factories by ProgID, with a single activation function as
 * the fallback, and creates objects through them. Registering, revoking and looking up take the
 * same mutex; creation copies the chosen function under the lock and calls it after release.
 */
#include "platform/automation/ClassFactories.h"

#include "platform/automation/DispatchTable.h"
#include "platform/automation/OleException.h"

#include <mutex>
#include <utility>
#include <vector>

namespace zel {

namespace {

struct Registry {
    std::mutex mutex;
    // Holds at most one entry per ProgID, ignoring case, because registration replaces a match
    // before it would append.
    std::vector<std::pair<std::string, DispatchFactory>> classes;
    ActivationFactory activation;
};

Registry& TheRegistry()
{
    // Built on first use, so a registration made during static initialisation elsewhere still
    // finds it constructed.
    static Registry registry;
    return registry;
}

} // namespace

void RegisterClassFactory(const std::string& progId, DispatchFactory factory)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    for (auto& entry : r.classes) {
        if (AutomationNamesEqual(entry.first, progId)) {
            entry.second = std::move(factory);
            return;
        }
    }
    r.classes.emplace_back(progId, std::move(factory));
}

void RevokeClassFactory(const std::string& progId)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.classes,
                  [&](const auto& entry) { return AutomationNamesEqual(entry.first, progId); });
}

void SetActivationFactory(ActivationFactory factory)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.activation = std::move(factory);
}

std::shared_ptr<IDispatch> CreateObjectByProgId(const std::string& progId, Activation how)
{
    // Copies rather than references: once the lock is released another thread may replace or
    // revoke the entry, and the copy stays callable.
    DispatchFactory factory;
    ActivationFactory activation;
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        for (const auto& entry : r.classes) {
            if (AutomationNamesEqual(entry.first, progId)) {
                factory = entry.second;
                break;
            }
        }
        // An entry registered with an empty function also ends up here and is treated like an
        // unregistered ProgID.
        if (!factory) {
            activation = r.activation;
        }
    }
    if (!factory && !activation) {
        throw COleException(CO_E_CLASSSTRING,
                            DescribeHResult(CO_E_CLASSSTRING) + " \"" + progId + "\"");
    }
    // Called without the lock: a factory may start a server and wait for it.
    std::shared_ptr<IDispatch> object = factory ? factory(progId) : activation(progId, how);
    if (!object) {
        throw COleException(E_FAIL,
                            DescribeHResult(E_FAIL) + " (no object for \"" + progId + "\")");
    }
    return object;
}

ClassFactoryRegistration::ClassFactoryRegistration(std::string progId, DispatchFactory factory)
    : m_progId(std::move(progId))
{
    RegisterClassFactory(m_progId, std::move(factory));
}

ClassFactoryRegistration::~ClassFactoryRegistration()
{
    // Revokes by name, so whatever factory is then registered under this ProgID goes, and one that
    // this registration replaced does not come back.
    RevokeClassFactory(m_progId);
}

} // namespace zel
