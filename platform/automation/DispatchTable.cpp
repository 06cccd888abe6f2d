/*
 * Answers automation calls from a list of members that is checked once, at construction, and then
 * searched linearly. A client turns a name into a DISPID with GetIDsOfNames and passes that to
 * Invoke, which picks the handler from the member's kind and the flags, checks the argument count,
 * coerces the arguments, runs the handler and converts its result to the declared type. Errors
 * found before the handler runs come back as plain result codes, while whatever std::exception it
 * throws becomes DISP_E_EXCEPTION with the details in ExceptionInfo. The standard member is
 * handled ahead of the list in both steps.
 */
#include "platform/automation/DispatchTable.h"

#include "platform/automation/OleException.h"

#include <stdexcept>

namespace zel {

namespace {

// Works on ASCII only and ignores the locale: 'Q' becomes 'q', while bytes of a multi-byte UTF-8
// character pass unchanged.
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Fills in the client's exception record; a client that passed null gets only the result code.
void ReportException(ExceptionInfo* info, SCODE scode, const std::string& description,
                     const std::string& source = {}, WORD wCode = 0)
{
    if (info) {
        info->wCode = wCode;
        info->scode = scode;
        info->source = source;
        info->description = description;
    }
}

} // namespace

bool AutomationNamesEqual(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

DispatchMember DispatchMember::Method(std::string name, DISPID dispid,
                                      std::vector<VARTYPE> parameters, VARTYPE resultType,
                                      MethodHandler handler)
{
    DispatchMember member;
    member.name = std::move(name);
    member.dispid = dispid;
    member.kind = DispatchMemberKind::Method;
    member.parameters = std::move(parameters);
    member.type = resultType;
    member.invoke = std::move(handler);
    return member;
}

DispatchMember DispatchMember::Property(std::string name, DISPID dispid, VARTYPE type, Getter get,
                                        Setter put)
{
    DispatchMember member;
    member.name = std::move(name);
    member.dispid = dispid;
    member.kind = DispatchMemberKind::Property;
    member.type = type;
    member.get = std::move(get);
    member.put = std::move(put);
    return member;
}

// Rejects a bad table at once, so the look-ups can stop at the first match and Invoke can call a
// method's handler without testing it.
DispatchTable::DispatchTable(std::vector<DispatchMember> members) : m_members(std::move(members))
{
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        const DispatchMember& m = m_members[i];
        // A method needs its handler, but a property needs just one of its two, which allows
        // read-only and write-only properties.
        if (m.kind == DispatchMemberKind::Method ? !m.invoke : (!m.get && !m.put)) {
            throw std::invalid_argument("automation member without a handler: " + m.name);
        }
        // Comparing with earlier members only is enough, as each pair is met once, when the later
        // of the two is checked.
        for (std::size_t j = 0; j < i; ++j) {
            if (AutomationNamesEqual(m_members[j].name, m.name) ||
                m_members[j].dispid == m.dispid) {
                throw std::invalid_argument("automation member defined twice: " + m.name);
            }
        }
        // Such a member could never be reached, because both look-up and Invoke test for the
        // standard member first.
        if (AutomationNamesEqual(m.name, kMemberTableName) || m.dispid == DISPID_MEMBERTABLE) {
            throw std::invalid_argument("automation member takes the standard member's place: " +
                                        m.name);
        }
    }
}

// The pointer refers into the table's own list, so it must not outlive the table.
const DispatchMember* DispatchTable::FindMember(DISPID dispid) const
{
    for (const auto& member : m_members) {
        if (member.dispid == dispid) {
            return &member;
        }
    }
    return nullptr;
}

const DispatchMember* DispatchTable::FindMember(const std::string& name) const
{
    for (const auto& member : m_members) {
        if (AutomationNamesEqual(member.name, name)) {
            return &member;
        }
    }
    return nullptr;
}

// A method with DISPID 7 named Move, result VT_I4 and two VT_I2 parameters gives the fields 7,
// method, Move, VT_I4 and "VT_I2,VT_I2". A method without parameters still has its last field,
// left empty.
std::string DispatchTable::MemberTableText() const
{
    std::string text;
    for (const DispatchMember& m : m_members) {
        text += std::to_string(m.dispid) + "\t";
        text += m.kind == DispatchMemberKind::Method ? "method\t" : "property\t";
        text += m.name + "\t" + DescribeVarType(m.type) + "\t";
        if (m.kind == DispatchMemberKind::Method) {
            for (std::size_t i = 0; i < m.parameters.size(); ++i) {
                text += (i > 0 ? "," : "") + DescribeVarType(m.parameters[i]);
            }
        } else {
            text += m.get && m.put ? "get,put" : m.get ? "get" : "put";
        }
        text += "\n";
    }
    return text;
}

HRESULT DispatchTable::GetIDsOfNames(const std::string& name, DISPID& dispid)
{
    if (AutomationNamesEqual(name, kMemberTableName)) {
        dispid = DISPID_MEMBERTABLE;
        return S_OK;
    }
    const DispatchMember* member = FindMember(name);
    if (!member) {
        // The output is set on failure too, so a caller that ignores the result code does not go
        // on with a stale DISPID.
        dispid = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    dispid = member->dispid;
    return S_OK;
}

HRESULT DispatchTable::Invoke(DISPID dispid, WORD flags, const std::vector<Variant>& args,
                              Variant* result, ExceptionInfo* excepInfo, unsigned* argErr)
{
    if (dispid == DISPID_MEMBERTABLE) {
        if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) {
            return DISP_E_MEMBERNOTFOUND;
        }
        if (!args.empty()) {
            return DISP_E_BADPARAMCOUNT;
        }
        if (result) {
            *result = Variant(MemberTableText());
        }
        return S_OK;
    }
    const DispatchMember* member = FindMember(dispid);
    if (!member) {
        return DISP_E_MEMBERNOTFOUND;
    }

    // Which handler answers, and with how many arguments.
    enum class Call { Method, Get, Put } call;
    // Methods also accept DISPATCH_PROPERTYGET, and properties accept DISPATCH_METHOD as a read,
    // so a client that cannot tell the two apart may send either flag or both. For a property the
    // put flags are tested first and win when combined with a get flag.
    if (member->kind == DispatchMemberKind::Method) {
        if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) {
            return DISP_E_MEMBERNOTFOUND;
        }
        call = Call::Method;
        if (args.size() != member->parameters.size()) {
            return DISP_E_BADPARAMCOUNT;
        }
    } else if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        if (!member->put) {
            return DISP_E_MEMBERNOTFOUND;
        }
        call = Call::Put;
        if (args.size() != 1) {
            return DISP_E_BADPARAMCOUNT;
        }
    } else if (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) {
        if (!member->get) {
            return DISP_E_MEMBERNOTFOUND;
        }
        call = Call::Get;
        if (!args.empty()) {
            return DISP_E_BADPARAMCOUNT;
        }
    } else {
        return DISP_E_MEMBERNOTFOUND;
    }

    // Coerce by-value arguments; references must be of exactly the declared type.
    std::vector<Variant> coerced;
    coerced.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A put has one argument, the new value, which is coerced to the property's own type. The
        // count checks above keep `i` inside `parameters`.
        const VARTYPE wanted = call == Call::Method ? member->parameters[i] : member->type;
        const Variant& arg = args[i];
        // A reference is passed on as it is, since converting it would give the handler a separate
        // value and its writes would not reach the client's variable.
        if (wanted & VT_BYREF) {
            if (arg.vt() != wanted) {
                if (argErr) {
                    *argErr = static_cast<unsigned>(i);
                }
                return DISP_E_TYPEMISMATCH;
            }
            coerced.push_back(arg);
            continue;
        }
        Variant value;
        const HRESULT hr = arg.ChangeType(wanted, value);
        if (Failed(hr)) {
            if (argErr) {
                *argErr = static_cast<unsigned>(i);
            }
            // The reason for a failed coercion is dropped: the client sees DISP_E_TYPEMISMATCH and
            // the argument's index, counted from 0, even if the cause was an overflow.
            return DISP_E_TYPEMISMATCH;
        }
        coerced.push_back(std::move(value));
    }

    try {
        Variant value;
        switch (call) {
        case Call::Method:
            value = member->invoke(coerced);
            break;
        case Call::Get:
            value = member->get();
            break;
        case Call::Put:
            member->put(coerced[0]);
            break;
        }
        // The handler has already run here, so its side effects stay even if the conversion fails.
        // With a null `result` the value is not converted, and a wrong type goes unreported.
        if (result) {
            if (call == Call::Put || member->type == VT_EMPTY) {
                *result = Variant();
            } else {
                Variant converted;
                const HRESULT hr = value.ChangeType(member->type, converted);
                if (Failed(hr)) {
                    ReportException(excepInfo, hr,
                                    "The result of " + member->name + " is " +
                                        DescribeVarType(value.vt()) + ", not " +
                                        DescribeVarType(member->type));
                    return DISP_E_EXCEPTION;
                }
                *result = std::move(converted);
            }
        }
    } catch (const COleDispatchException& e) {
        ReportException(excepInfo, e.m_scError, e.GetErrorText(), e.m_strSource, e.m_wCode);
        return DISP_E_EXCEPTION;
    } catch (const COleException& e) {
        ReportException(excepInfo, e.m_sc, e.GetErrorText());
        return DISP_E_EXCEPTION;
    } catch (const std::exception& e) {
        ReportException(excepInfo, E_FAIL, e.what());
        return DISP_E_EXCEPTION;
    }
    return S_OK;
}

} // namespace zel
