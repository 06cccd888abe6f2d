/*
 * Turns result codes and variant type codes into text for messages and logs. Two constant tables
 * pair codes with their text, and each lookup scans its table and falls back to the number itself,
 * so an unlisted code still yields something that can be searched for. The tables are never
 * written, so calls from several threads need no lock.
 */
#include "platform/automation/AutomationTypes.h"

#include <cstdio>

namespace zel {

namespace {

struct CodeText {
    HRESULT code;
    const char* text;
};

constexpr CodeText kTexts[] = {
    {S_OK, "The operation completed successfully."},
    {S_FALSE, "Success (false)."},
    {E_NOTIMPL, "Not implemented"},
    {E_POINTER, "Invalid pointer"},
    {E_FAIL, "Unspecified error"},
    {E_UNEXPECTED, "Catastrophic failure"},
    {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {DISP_E_UNKNOWNINTERFACE, "Unknown interface."},
    {DISP_E_MEMBERNOTFOUND, "Member not found."},
    {DISP_E_PARAMNOTFOUND, "Parameter not found."},
    {DISP_E_TYPEMISMATCH, "Type mismatch."},
    {DISP_E_UNKNOWNNAME, "Unknown name."},
    {DISP_E_NONAMEDARGS, "No named arguments."},
    {DISP_E_BADVARTYPE, "Bad variable type."},
    {DISP_E_EXCEPTION, "Exception occurred."},
    {DISP_E_OVERFLOW, "Out of present range."},
    {DISP_E_BADINDEX, "Invalid index."},
    {DISP_E_ARRAYISLOCKED, "Memory is locked."},
    {DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
    {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional."},
    {OLE_E_CANT_BINDTOSOURCE, "Not able to bind to the source"},
    {REGDB_E_CLASSNOTREG, "Class not registered"},
    {MK_E_UNAVAILABLE, "Operation unavailable"},
    {CO_E_CLASSSTRING, "Invalid class string"},
    {CO_E_OBJNOTCONNECTED, "Object is not connected to server"},
    {CO_E_SERVER_EXEC_FAILURE, "Server execution failed"},
    {RPC_E_SERVER_DIED, "The callee (server [not server application]) is not available and "
                        "disappeared; all connections are invalid. The call may have executed."},
    {RPC_E_DISCONNECTED, "The object invoked has disconnected from its clients."},
    {RPC_E_TIMEOUT, "This operation returned because the timeout period expired."},
};

struct TypeName {
    VARTYPE vt;
    const char* name;
};

constexpr TypeName kTypeNames[] = {
    {VT_EMPTY, "VT_EMPTY"}, {VT_NULL, "VT_NULL"}, {VT_I2, "VT_I2"},           {VT_I4, "VT_I4"},
    {VT_R4, "VT_R4"},       {VT_R8, "VT_R8"},     {VT_DATE, "VT_DATE"},       {VT_BSTR, "VT_BSTR"},
    {VT_ERROR, "VT_ERROR"}, {VT_BOOL, "VT_BOOL"}, {VT_VARIANT, "VT_VARIANT"}, {VT_UI4, "VT_UI4"},
};

} // namespace

// The whole 32-bit value has to match an entry; neither the sign nor the upper half alone selects
// a text.
std::string DescribeHResult(HRESULT hr)
{
    for (const auto& entry : kTexts) {
        if (entry.code == hr) {
            return entry.text;
        }
    }
    return "Unknown error " + FormatHResult(hr);
}

std::string FormatHResult(HRESULT hr)
{
    char text[16];
    // The cast keeps the bit pattern and gives %X the unsigned type it expects: E_FAIL, negative
    // as an HRESULT, prints as 0x80004005. Ten characters and the terminator fit the buffer.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string DescribeVarType(VARTYPE vt)
{
    std::string text;
    if (vt & VT_BYREF) {
        text += "VT_BYREF|";
    }
    if (vt & VT_ARRAY) {
        text += "VT_ARRAY|";
    }
    // Removes the flag bits already written as prefixes: 0x6003 has put "VT_BYREF|VT_ARRAY|" in
    // the text and leaves 3, which the table names VT_I4.
    const VARTYPE base = vt & VT_TYPEMASK;
    for (const auto& entry : kTypeNames) {
        if (entry.vt == base) {
            return text + entry.name;
        }
    }
    // A base type without an entry keeps its decimal number, so 17 gives "VT_17".
    return text + "VT_" + std::to_string(base);
}

} // namespace zel
