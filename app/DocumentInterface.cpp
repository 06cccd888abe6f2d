/*
 * Builds the member table once, on the first call of DocumentInterface(), and derives type codes,
 * signature strings and a Markdown table from the types it uses. Declare() fills the table through
 * the small helpers Property(), Method(), LaserArguments() and AddSigmas(); afterwards it is only
 * read. One convention ties the parts together: an argument type with VT_BYREF set is an output,
 * one without it an input. The signature functions and the Markdown writer both split arguments by
 * that bit, so a wrong type constant in Declare() moves an argument to the other side everywhere.
 */
#include "app/DocumentInterface.h"

namespace zel {

namespace {

constexpr VARTYPE kRefR4 = VT_BYREF | VT_R4;
constexpr VARTYPE kRefI4 = VT_BYREF | VT_I4;
constexpr VARTYPE kRefBool = VT_BYREF | VT_BOOL;

// Makes a property entry. Every property made here is writable, as there is no parameter for a
// read-only one, and the method flags keep their false defaults.
InterfaceMember Property(DocumentDispid dispid, std::string name, VARTYPE type, std::string summary)
{
    InterfaceMember m;
    m.dispid = dispid;
    m.name = std::move(name);
    m.kind = InterfaceMemberKind::Property;
    m.type = type;
    m.writable = true;
    m.summary = std::move(summary);
    return m;
}

// Named at the call sites through designated initializers, which must follow the declaration order
// here: {.failsOnFalse = true, .run = true} may skip takesPath, but swapping the fields would stop
// such calls from compiling.
struct MethodFlags {
    bool failsOnFalse = false;
    bool takesPath = false;
    bool run = false;
};

// Makes a method entry; `kind` and `writable` are not assigned because the defaults of
// InterfaceMember already describe a method.
InterfaceMember Method(DocumentDispid dispid, std::string name, VARTYPE result,
                       std::vector<InterfaceArgument> arguments, std::string summary,
                       MethodFlags flags = {})
{
    InterfaceMember m;
    m.dispid = dispid;
    m.name = std::move(name);
    m.type = result;
    m.failsOnFalse = flags.failsOnFalse;
    m.takesPath = flags.takesPath;
    m.run = flags.run;
    m.arguments = std::move(arguments);
    m.summary = std::move(summary);
    return m;
}

// The same seven values in and out of the laser's set-up.
std::vector<InterfaceArgument> LaserArguments(bool out)
{
    // Only the by-reference bit differs between the two directions, so names, units and order
    // cannot drift apart between SetLaserProperties and GetLaserProperties. Both yield "ddddbdd",
    // once as the in signature and once as the out signature.
    const VARTYPE number = out ? kRefR4 : VARTYPE(VT_R4);
    const VARTYPE flag = out ? kRefBool : VARTYPE(VT_BOOL);
    return {{"wavelength_nm", number, "nm", "wavelength"},
            {"laser_lens_mm", number, "mm", "laser to lens"},
            {"lens_head_mm", number, "mm", "lens to scan head at stage 0"},
            {"focal_length_mm", number, "mm", "focal length"},
            {"pulsed", flag, "", "pulsed operation"},
            {"rep_rate_khz", number, "kHz", "repetition rate"},
            {"rotation_frequency_hz", number, "Hz", "rotation frequency"}};
}

// One standard deviation of the five results, after the method's own outputs.
void AddSigmas(std::vector<InterfaceArgument>& arguments, const std::string& d0Unit)
{
    // The argument name spells the unit in ASCII while the unit field keeps "µm". Any unit other
    // than "mm" gets the "um" name, so a third unit would need its own case.
    const std::string d0 = d0Unit == "mm" ? "d0_mm_sigma" : "d0_um_sigma";
    // These names carry no axis, unlike those of GetParams, because the callers take the axis as
    // an input and report one axis per call. The order is the one GetParams uses: M², D0, Z0,
    // Theta, Zr.
    arguments.push_back({"m2_sigma", kRefR4, "", "σ of M²"});
    arguments.push_back({d0, kRefR4, d0Unit, "σ of the waist diameter"});
    arguments.push_back({"z0_mm_sigma", kRefR4, "mm", "σ of the waist location"});
    arguments.push_back({"theta_mrad_sigma", kRefR4, "mrad", "σ of the divergence"});
    arguments.push_back({"zr_mm_sigma", kRefR4, "mm", "σ of the Rayleigh length"});
}

// The push order is the order of the table and of the Markdown rows, since nothing sorts
// afterwards. The argument order within an entry likewise fixes the positions in the signatures.
std::vector<InterfaceMember> Declare()
{
    using D = DocumentDispid;
    std::vector<InterfaceMember> m;
    m.push_back(Property(D::Mode, "Mode", VT_I4,
                         "The working mode: 1 Alignment, 2 ISO M², 3 Rayleigh M²; a put of another "
                         "value or of the current mode does nothing."));
    m.push_back(Property(D::ShowWindow, "ShowWindow", VT_BOOL,
                         "Whether the program's main window is visible."));
    m.push_back(Property(D::BeamWidthMethod, "BeamWidthMethod", VT_I4,
                         "The beam-width method: 0 Slit, 1 4 Sigma; other values are ignored."));
    m.push_back(Property(D::WeightFit, "WeightFit", VT_BOOL,
                         "Whether the fit is weighted; only TRUE sets it."));
    // Stands with the properties although its DISPID, 119, lies among those of the methods: the
    // grouping is by kind first.
    m.push_back(Property(D::LaserSerialNumber, "LaserSerialNumber", VT_BSTR,
                         "The laser's serial number, stored with each completed measurement in "
                         "the results store (not in the .zel); empty: taken from a Laser type "
                         "written \"TYPE #SERIAL\"."));

    m.push_back(Method(D::InitializeOrbelant, "InitializeOrbelant", VT_BOOL, {},
                       "Connects to the profiler (at once when connected) and refills the "
                       "rotation frequencies.",
                       {.failsOnFalse = true}));
    m.push_back(Method(D::OpenFile, "OpenFile", VT_BOOL, {{"path", VT_BSTR, "", "a .zel file"}},
                       "Opens a measurement file into the document.",
                       {.failsOnFalse = true, .takesPath = true}));
    m.push_back(Method(D::Measure, "Measure", VT_BOOL, {},
                       "Runs the current mode's measurement (ISO or Rayleigh) with its analysis; "
                       "FALSE at once in the Alignment mode.",
                       {.failsOnFalse = true, .run = true}));
    m.push_back(Method(D::GetLastMsgboxString, "GetLastMsgboxString", VT_BSTR, {},
                       "The messages of the last quiet call, each followed by \"--\\n\"."));
    std::vector<InterfaceArgument> params;
    const struct {
        const char* name;
        const char* unit;
        const char* note;
    } quantities[] = {{"m2", "", "M²"},
                      {"d0", "mm", "waist diameter"},
                      {"z0", "mm", "waist location"},
                      {"theta", "mrad", "divergence"},
                      {"zr", "mm", "Rayleigh length"}};
    // Quantity outside, axis inside, so X and Y of one quantity are neighbours: m2_x, m2_y, d0_x,
    // d0_y, z0_x_mm and so on up to zr_y_mm. With the BOOL result in front, the out signature is a
    // 'b' and ten 'd'.
    for (const auto& q : quantities) {
        for (const char* axis : {"x", "y"}) {
            InterfaceArgument a{std::string(q.name) + "_" + axis, kRefR4, q.unit,
                                std::string(q.note) + (*axis == 'x' ? " X" : " Y")};
            // D0 is in mm in the ISO mode and in µm in the Rayleigh mode, so its name carries
            // no unit.
            if (a.name.starts_with("d0")) {
                // `unit` stays "mm" for the ISO mode; a non-empty rayleighUnit is also what makes
                // the Markdown table print both units.
                a.rayleighUnit = "µm";
            } else if (!a.unit.empty()) {
                // The unit goes after the axis: "z0_x" with "mm" becomes "z0_x_mm". M² has no unit
                // and stays "m2_x".
                a.name += "_" + a.unit;
            }
            params.push_back(a);
        }
    }
    m.push_back(Method(D::GetParams, "GetParams", VT_BOOL, params,
                       "The results of the last Measure, once: M², D0 (mm in the ISO mode, µm in "
                       "the Rayleigh mode), Z0, Theta and Zr of X and Y.",
                       {.failsOnFalse = true}));
    // VT_EMPTY means no result, so there is no FALSE to report and failsOnFalse stays unset.
    m.push_back(Method(D::AddPosition, "AddPosition", VT_EMPTY,
                       {{"position_mm", VT_R4, "mm", "stage position, 0 to 500"}},
                       "Adds a measurement location (ISO mode only)."));
    m.push_back(Method(D::DeleteAllPositions, "DeleteAllPositions", VT_EMPTY, {},
                       "Empties the location list (ISO mode only)."));
    m.push_back(Method(D::GetNumPositions, "GetNumPositions", VT_I4, {},
                       "The number of locations; -1 outside the ISO mode."));
    // Mixes both directions: the index alone goes in ("i"), while the result and three widths or
    // positions come out ("bddd").
    m.push_back(Method(D::GetPosAt, "GetPosAt", VT_BOOL,
                       {{"index", VT_I4, "", "from 0"},
                        {"position_mm", kRefR4, "mm", "stage position"},
                        {"width_x_um", kRefR4, "µm", "beam width X"},
                        {"width_y_um", kRefR4, "µm", "beam width Y"}},
                       "Location `index` and its widths (ISO mode only).", {.failsOnFalse = true}));
    m.push_back(Method(D::SetLaserProperties, "SetLaserProperties", VT_EMPTY, LaserArguments(false),
                       "Sets the laser's set-up and applies it to the profiler (only while the "
                       "profiler is connected)."));
    m.push_back(Method(D::GetLaserProperties, "GetLaserProperties", VT_EMPTY, LaserArguments(true),
                       "The laser's set-up as the record holds it."));
    m.push_back(Method(D::GetNumSpeeds, "GetNumSpeeds", VT_I4, {},
                       "The number of rotation frequencies the scan head offers."));
    m.push_back(Method(D::GetSpeed, "GetSpeed", VT_R4, {{"index", VT_I4, "", "from 0"}},
                       "Rotation frequency `index` in Hz; 0 outside the list."));

    m.push_back(Method(D::SaveFile, "SaveFile", VT_BOOL, {{"path", VT_BSTR, "", "a .zel file"}},
                       "Saves the record (\".zel\" appended unless the path ends with it).",
                       {.failsOnFalse = true, .takesPath = true}));
    // The axis is the only input. Once the sigmas are appended, the out signature is "biiibddddd":
    // the result, three counts, the ISO flag and five sigmas.
    std::vector<InterfaceArgument> iso = {
        {"axis", VT_I4, "", "0 X, 1 Y"},
        {"locations", kRefI4, "", "locations"},
        {"within_zr", kRefI4, "", "locations within zR' of the fitted waist"},
        {"beyond_2zr", kRefI4, "", "locations beyond 2·zR'"},
        {"meets_iso_11146", kRefBool, "", "whether the placement meets ISO 11146"}};
    AddSigmas(iso, "mm");
    // failsOnFalse is left unset on purpose of the result's meaning: FALSE says that σ could not
    // be estimated, which is an answer and not a failed call.
    m.push_back(Method(D::GetIsoQuality, "GetIsoQuality", VT_BOOL, iso,
                       "The placement of one ISO axis and the σ of its results; TRUE when σ "
                       "could be estimated. Consumes nothing."));
    m.push_back(Method(D::GetResults, "GetResults", VT_BSTR, {},
                       "The current mode's results as one line of JSON in the results schema. "
                       "Consumes nothing."));
    std::vector<InterfaceArgument> rayleigh = {
        {"axis", VT_I4, "", "0 X, 1 Y"},
        {"z0_poorly_determined", kRefBool, "", "whether Z0 is poorly determined"}};
    // The Rayleigh waist is in µm, so this list gets "d0_um_sigma" where the ISO list has
    // "d0_mm_sigma".
    AddSigmas(rayleigh, "µm");
    m.push_back(Method(D::GetRayleighQuality, "GetRayleighQuality", VT_BOOL, rayleigh,
                       "The σ of one Rayleigh axis's results and its Z0 flag; TRUE when σ could "
                       "be estimated. Consumes nothing."));
    m.push_back(Method(D::MeasureSweep, "MeasureSweep", VT_BOOL,
                       {{"start_mm", VT_R4, "mm", "first stage position"},
                        {"end_mm", VT_R4, "mm", "last stage position"},
                        {"planes", VT_I4, "", "planes per axis"}},
                       "Sweeps the caustic on the fly into an ISO record (ISO mode only); 0, 0, 0 "
                       "from the beam with the default plane count.",
                       {.failsOnFalse = true, .run = true}));
    m.push_back(Method(D::SaveReport, "SaveReport", VT_BOOL, {{"path", VT_BSTR, "", "a .pdf file"}},
                       "Writes the PDF measurement report (\".pdf\" appended unless the path "
                       "ends with it).",
                       {.failsOnFalse = true, .takesPath = true}));
    m.push_back(Method(D::GetVerdict, "GetVerdict", VT_BSTR, {},
                       "The last stored measurement's verdict against its laser type's limits: "
                       "\"pass\", \"fail: \" and the reasons, \"no limits\", or empty when no "
                       "measurement was stored."));
    return m;
}

// Names a type for readers of the table: VT_BYREF | VT_R4 gives "float*". VT_EMPTY returns early
// as "none" and so never gets a star.
std::string MarkdownType(VARTYPE vt)
{
    std::string text;
    // The mask removes the modifier bits, VT_BYREF among them, so that a value and a reference to
    // it reach the same case.
    switch (vt & VT_TYPEMASK) {
    case VT_I2:
        text = "short";
        break;
    case VT_I4:
        text = "long";
        break;
    case VT_UI4:
        text = "unsigned long";
        break;
    case VT_R4:
        text = "float";
        break;
    case VT_R8:
        text = "double";
        break;
    case VT_BOOL:
        text = "BOOL";
        break;
    case VT_BSTR:
        text = "text";
        break;
    case VT_EMPTY:
        return "none";
    default:
        text = "variant";
        break;
    }
    return (vt & VT_BYREF) != 0 ? text + "*" : text;
}

} // namespace

const std::vector<InterfaceMember>& DocumentInterface()
{
    // A function-local static is initialized on first use, exactly once even with several threads,
    // so callers in other static initializers find it complete. The returned reference stays valid
    // until static destruction.
    static const std::vector<InterfaceMember> members = Declare();
    return members;
}

char PlainBusType(VARTYPE vt)
{
    switch (vt & VT_TYPEMASK) {
    case VT_I2:
        return 'n';
    case VT_I4:
        return 'i';
    case VT_UI4:
        return 'u';
    // Both float widths share 'd', so the code alone does not tell whether the automation side
    // holds an R4 or an R8.
    case VT_R4:
    case VT_R8:
        return 'd';
    case VT_BOOL:
        return 'b';
    case VT_BSTR:
        return 's';
    // VT_EMPTY ends up here too, which is why a missing result has to be caught before the call.
    default:
        return 'v';
    }
}

std::string PlainInSignature(const std::vector<VARTYPE>& parameters)
{
    std::string signature;
    for (const VARTYPE p : parameters) {
        // Outputs are skipped without a placeholder: a position in the signature counts by-value
        // arguments only, not all parameters. For GetPosAt's four parameters the result is "i".
        if ((p & VT_BYREF) == 0) {
            signature += PlainBusType(p);
        }
    }
    return signature;
}

std::string PlainOutSignature(VARTYPE result, const std::vector<VARTYPE>& parameters)
{
    std::string signature;
    // Without this test a method that returns nothing would announce a 'v' output that no one
    // delivers.
    if (result != VT_EMPTY) {
        signature += PlainBusType(result);
    }
    for (const VARTYPE p : parameters) {
        if ((p & VT_BYREF) != 0) {
            signature += PlainBusType(p);
        }
    }
    return signature;
}

// Keeps the VT_BYREF bits, which the signature functions need to tell inputs from outputs.
std::vector<VARTYPE> ArgumentTypes(const InterfaceMember& member)
{
    std::vector<VARTYPE> types;
    for (const InterfaceArgument& a : member.arguments) {
        types.push_back(a.type);
    }
    return types;
}

std::string DocumentInterfaceMarkdown()
{
    std::string text = "| DISPID | member | type | arguments (in) | outputs | what it does |\n"
                       "|---|---|---|---|---|---|\n";
    for (const InterfaceMember& m : DocumentInterface()) {
        std::string in;
        std::string out;
        for (const InterfaceArgument& a : m.arguments) {
            // A reference to one of the two column strings, so the code below serves both and each
            // column keeps its own comma separation.
            std::string& into = (a.type & VT_BYREF) != 0 ? out : in;
            into += (into.empty() ? "" : ", ") + std::string("`") + a.name + "` " +
                    MarkdownType(a.type & ~VT_BYREF);
            // Other units are not printed, as the argument names carry them. D0 reads "`d0_x`
            // float (mm; µm in the Rayleigh mode)".
            if (!a.rayleighUnit.empty()) {
                into += " (" + a.unit + "; " + a.rayleighUnit + " in the Rayleigh mode)";
            }
        }
        const bool property = m.kind == InterfaceMemberKind::Property;
        // Texts go in unescaped, so a name or summary must hold no "|" or line break, which would
        // split the row. The first row begins "| 1 | Mode (property) | long | – | – |".
        text += "| " + std::to_string(ToDispid(m.dispid)) + " | " + m.name +
                (property ? " (property)" : "") + " | " + MarkdownType(m.type) + " | " +
                (in.empty() ? "–" : in) + " | " + (out.empty() ? "–" : out) + " | " + m.summary +
                " |\n";
    }
    return text;
}

} // namespace zel
