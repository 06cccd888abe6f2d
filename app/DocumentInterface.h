#pragma once
// The automation interface of "Zel.Document", declared once: each member's DISPID, name, kind,
// type and arguments (names, types, units), and what a client needs to know of it. The dispatch
// table (app/DocumentAutomation binds one handler to each entry), the bus's plain interface and
// its introspection, `zeltool call`'s help and output names, the Python client's signatures and
// the member table of docs/results.md are all made from it. Plain data, without the document,
// so that the Python extension compiles it as well.
//
// To add a member: give it a DISPID below (the next free one; the numbers of a published member
// never change), one entry in DocumentInterface() (DocumentInterface.cpp), and its handler in
// DocumentAutomation::Members(); the table refuses to start while either is missing.
#include "platform/automation/AutomationTypes.h"

#include <string>
#include <vector>

namespace zel {

// The DISPIDs of the document's members: the 4 properties (1-4) and 13 methods (100-112) of the
// original interface, and ours from 113 up.
enum class DocumentDispid : DISPID {
    Mode = 1,
    ShowWindow = 2,
    BeamWidthMethod = 3,
    WeightFit = 4,
    InitializeOrbelant = 100,
    OpenFile = 101,
    Measure = 102,
    GetLastMsgboxString = 103,
    GetParams = 104,
    AddPosition = 105,
    DeleteAllPositions = 106,
    GetNumPositions = 107,
    GetPosAt = 108,
    SetLaserProperties = 109,
    GetLaserProperties = 110,
    GetNumSpeeds = 111,
    GetSpeed = 112,
    SaveFile = 113,
    GetIsoQuality = 114,
    GetResults = 115,
    GetRayleighQuality = 116,
    MeasureSweep = 117,
    SaveReport = 118,
    LaserSerialNumber = 119,
    GetVerdict = 120,
};

struct InterfaceArgument {
    // Lower case with underscores, the unit at the end where the value has one ("z0_x_mm").
    std::string name;
    // By value: an input. VT_BYREF | type: an output that the member writes.
    VARTYPE type = VT_EMPTY;
    // "mm", "µm", "mrad"; empty for a count, a flag, a text or a number without a unit.
    std::string unit;
    // A few words for people: "waist location X".
    std::string note;
    // Where the unit differs in the Rayleigh mode (GetParams' D0, in µm there); else empty.
    std::string rayleighUnit;
};

enum class InterfaceMemberKind { Method, Property };

struct InterfaceMember {
    DocumentDispid dispid{};
    std::string name; // matched without regard to case
    InterfaceMemberKind kind = InterfaceMemberKind::Method;
    // A method's result (VT_EMPTY for none) or the property's type.
    VARTYPE type = VT_EMPTY;
    // Properties: whether a client may write it (every property can be read).
    bool writable = false;
    // Methods: a FALSE result is a failure whose reason is in the message log.
    bool failsOnFalse = false;
    // Methods: the first argument names a file, which a client resolves in its own folder.
    bool takesPath = false;
    // Methods: a measurement run, which returns when the stage has finished.
    bool run = false;
    std::vector<InterfaceArgument> arguments; // methods, in order
    std::string summary;                      // one sentence
};

// Every member, properties first, then the methods by DISPID.
const std::vector<InterfaceMember>& DocumentInterface();

inline DISPID ToDispid(DocumentDispid dispid)
{
    return static_cast<DISPID>(dispid);
}

// The bus type of an automation type on the plain interface: 'n' I2, 'i' I4, 'u' UI4, 'd' R4
// and R8, 'b' BOOL, 's' BSTR, 'v' any other (the by-reference bit is ignored).
char PlainBusType(VARTYPE vt);
// A method's signatures on the plain interface, from its parameter types in order: the by-value
// arguments in; the result (none for VT_EMPTY), then the by-reference outputs out.
std::string PlainInSignature(const std::vector<VARTYPE>& parameters);
std::string PlainOutSignature(VARTYPE result, const std::vector<VARTYPE>& parameters);
// The types of a member's arguments, in order.
std::vector<VARTYPE> ArgumentTypes(const InterfaceMember& member);

// The member table of docs/results.md, in Markdown.
std::string DocumentInterfaceMarkdown();

} // namespace zel
