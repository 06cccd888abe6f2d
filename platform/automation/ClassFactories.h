#pragma once
// Creation of automation objects by programmatic identifier. In-process classes are registered
// under a ProgID; every other ProgID goes to the activation factory (the bus transport installs
// one that finds and, if need be, starts the server). Safe to use from several threads.
#include "platform/automation/Dispatch.h"

#include <functional>
#include <memory>
#include <string>

namespace zel {

// Makes one object; raises COleException on failure (the text says why).
using DispatchFactory = std::function<std::shared_ptr<IDispatch>(const std::string& progId)>;

// How an object whose class is not in this process is had: from its server, started first when
// it does not run; or only from a server that runs now, never starting one (a caller that must
// not wait for a start, and that tries again later).
enum class Activation { StartServer, RunningOnly };
// Makes one object of a ProgID without an in-process class. RunningOnly raises
// COleException(MK_E_UNAVAILABLE) when the ProgID's server does not run now.
using ActivationFactory =
    std::function<std::shared_ptr<IDispatch>(const std::string& progId, Activation how)>;

// ProgIDs compare case-insensitively. A second registration under the same ProgID replaces
// the first.
void RegisterClassFactory(const std::string& progId, DispatchFactory factory);
void RevokeClassFactory(const std::string& progId);
// Used for ProgIDs without an in-process class; an empty function removes it.
void SetActivationFactory(ActivationFactory factory);

// The registered class (which is there in either way of activation), else the activation
// factory. Raises COleException: CO_E_CLASSSTRING when neither knows the ProgID, or the
// factory's own error. Never returns null.
std::shared_ptr<IDispatch> CreateObjectByProgId(const std::string& progId,
                                                Activation how = Activation::StartServer);

// Registers a class for the lifetime of the object (tests, an in-process bench).
class ClassFactoryRegistration {
public:
    ClassFactoryRegistration(std::string progId, DispatchFactory factory);
    ~ClassFactoryRegistration();
    ClassFactoryRegistration(const ClassFactoryRegistration&) = delete;
    ClassFactoryRegistration& operator=(const ClassFactoryRegistration&) = delete;

private:
    std::string m_progId;
};

} // namespace zel
