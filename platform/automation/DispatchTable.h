#pragma once
// An automation object described once by its member table (name, DISPID, kind, parameter types,
// result or property type, handler): name look-up, member dispatch, argument count and type
// checks, coercion of by-value arguments and the server-exception report all come from the
// table. Handlers raise COleDispatchException (or any std::exception) to report an exception to
// the client. Not thread-safe: one caller at a time.
#include "platform/automation/Dispatch.h"

#include <functional>
#include <string>
#include <vector>

namespace zel {

enum class DispatchMemberKind { Method, Property };

// The one standard member every table answers beside its own: a method without parameters that
// returns the member table as text, one line per member in table order, fields separated by
// tabs: DISPID, "method" or "property", name, result or property type, then for a method its
// parameter types separated by commas, for a property "get", "put" or "get,put". Types are
// written as DescribeVarType writes them ("VT_BYREF|VT_R4"). It is not one of Members().
inline constexpr const char* kMemberTableName = "_MemberTable";
inline constexpr DISPID DISPID_MEMBERTABLE = -1100;

struct DispatchMember {
    using MethodHandler = std::function<Variant(const std::vector<Variant>& args)>;
    using Getter = std::function<Variant()>;
    using Setter = std::function<void(const Variant& value)>;

    std::string name;
    DISPID dispid = 0;
    DispatchMemberKind kind = DispatchMemberKind::Method;
    // Methods only. A by-value type (VT_I2, VT_R4, VT_BSTR, VT_VARIANT for any value ...):
    // the handler gets the argument coerced to it. VT_BYREF | type: the client must pass a
    // reference of exactly that type, which the handler writes with WriteThrough.
    std::vector<VARTYPE> parameters;
    // Methods only, optional: a name for each parameter (lower case with underscores, units in
    // the name where it has one), which introspection shows; empty: unnamed.
    std::vector<std::string> parameterNames;
    // A method's result type (VT_EMPTY for none) or the property's type.
    VARTYPE type = VT_EMPTY;
    MethodHandler invoke;
    Getter get; // empty: the property cannot be read
    Setter put; // empty: the property cannot be written; gets the value coerced to `type`

    static DispatchMember Method(std::string name, DISPID dispid, std::vector<VARTYPE> parameters,
                                 VARTYPE resultType, MethodHandler handler);
    static DispatchMember Property(std::string name, DISPID dispid, VARTYPE type, Getter get,
                                   Setter put);
};

class DispatchTable : public IDispatch {
public:
    // Raises std::invalid_argument on a duplicate name (case-insensitive) or DISPID, or a
    // member without a handler.
    explicit DispatchTable(std::vector<DispatchMember> members);

    HRESULT GetIDsOfNames(const std::string& name, DISPID& dispid) override;
    // A method answers DISPATCH_METHOD (also combined with DISPATCH_PROPERTYGET); a property
    // answers DISPATCH_PROPERTYGET with no argument and DISPATCH_PROPERTYPUT with one.
    HRESULT Invoke(DISPID dispid, WORD flags, const std::vector<Variant>& args, Variant* result,
                   ExceptionInfo* excepInfo, unsigned* argErr) override;

    const std::vector<DispatchMember>& Members() const { return m_members; }
    const DispatchMember* FindMember(DISPID dispid) const;
    const DispatchMember* FindMember(const std::string& name) const;
    // The text the standard member returns.
    std::string MemberTableText() const;

private:
    std::vector<DispatchMember> m_members;
};

// Case-insensitive comparison of member names and ProgIDs (ASCII letters).
bool AutomationNamesEqual(const std::string& a, const std::string& b);

} // namespace zel
