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

// ProgIDs compare case-insensitively. A second registration under the same ProgID replaces
// the first.
void RegisterClassFactory(const std::string& progId, DispatchFactory factory);
void RevokeClassFactory(const std::string& progId);
// Used for ProgIDs without an in-process class; an empty function removes it.
void SetActivationFactory(DispatchFactory factory);

// The registered class, else the activation factory. Raises COleException: CO_E_CLASSSTRING
// when neither knows the ProgID, or the factory's own error. Never returns null.
std::shared_ptr<IDispatch> CreateObjectByProgId(const std::string& progId);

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
