/*
 * Turns a client's calls into work on the document and binds them to a dispatch table. Setters and
 * commands check mode and arguments first, then change the document or send its views an update
 * hint; a measurement reports back through a structure that the hint points to. Calls that do work
 * collect their messages in a log, which the next such call empties, so a client reads it straight
 * after the call it asks about. Results are guarded by a ready flag on the document: a measurement
 * sets or clears it, a mode change clears it and GetParams uses it up. Members pairs each declared
 * member with its handler and refuses to build a table when the two lists differ.
 */
#include "app/DocumentAutomation.h"

#include "app/DocumentInterface.h"
#include "app/ZelDoc.h"
#include "record/IsoQuality.h"
#include "record/JsonWriter.h"
#include "record/LaserRanges.h"
#include "record/MeasurementFile.h"
#include "record/RayleighUncertainty.h"
#include "record/ResultsJson.h"
#include "record/WindowVerdict.h"
#include "store/Verdict.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

namespace zel {

namespace {

// Messages of the work go to the log, which is emptied on entry.
class QuietCall {
public:
    // Quiet is a plain flag and not a count. A second QuietCall inside a first would empty the log
    // and, when it ends, send the rest of the outer call's messages to the box, so members that
    // hold one must not call each other.
    explicit QuietCall(AppMessages& messages) : m_messages(messages) { m_messages.SetQuiet(true); }
    ~QuietCall() { m_messages.SetQuiet(false); }
    // A copy's destructor would end the quiet state while the original is still in scope.
    QuietCall(const QuietCall&) = delete;
    QuietCall& operator=(const QuietCall&) = delete;

private:
    AppMessages& m_messages;
};

// Carries the number in the pointer argument of an update hint. Receivers must cast it back and
// never dereference it.
void* Number(long value)
{
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(value));
}

// T is deduced from both arguments, so pointer and value must have exactly the same type; that is
// why callers cast a count to long or a sigma to float before passing it.
template <typename T> void Put(T* target, T value)
{
    if (target != nullptr) {
        *target = value;
    }
}

} // namespace

const InterfaceMember* FindDocumentMember(const std::string& name)
{
    // A linear search in declaration order; the first name that matches wins.
    for (const InterfaceMember& m : DocumentInterface()) {
        if (AutomationNamesEqual(m.name, name)) {
            return &m;
        }
    }
    return nullptr;
}

DocumentAutomation::DocumentAutomation(AutomationHost& host, AppMessages& messages)
    : m_host(host), m_messages(messages)
{
}

long DocumentAutomation::GetMode()
{
    return Doc().m_wCurrentMode;
}

void DocumentAutomation::SetMode(long mode)
{
    CZelDoc& doc = Doc();
    // The range test relies on the alignment constant being the lowest mode and the Rayleigh one
    // the highest. It stands before QuietCall, so a put that is ignored keeps the log of the call
    // before it.
    if (mode == doc.m_wCurrentMode || mode < kModeAlignment || mode > kModeRayleigh) {
        return;
    }
    QuietCall quiet(m_messages);
    // The results belong to the mode being left, so they are withdrawn before the views hear of
    // the new one. The mode itself is not stored here; it travels in the hint.
    doc.m_bResultsReady = false;
    doc.UpdateAllViews(nullptr, HINT_SELECT_MODE, Number(mode));
}

BOOL DocumentAutomation::GetShowWindow()
{
    return m_host.IsMainWindowVisible() ? TRUE : FALSE;
}

void DocumentAutomation::SetShowWindow(BOOL show)
{
    // A window that cannot be shown is said in the message log, not in a box.
    QuietCall quiet(m_messages);
    // Both sides are reduced to bool before they are compared: a `show` of 2 on a visible window
    // counts as no change and does not reach the host.
    if ((show != FALSE) != m_host.IsMainWindowVisible()) {
        m_host.ShowMainWindow(show != FALSE);
    }
}

long DocumentAutomation::GetBeamWidthMethod()
{
    return Doc().m_params.m_nBeamWidthMethod;
}

void DocumentAutomation::SetBeamWidthMethod(long method)
{
    if (method != kWidthSlit && method != kWidthFourSigma) {
        return;
    }
    CZelDoc& doc = Doc();
    // The field is set before the hint goes out, so a view that reads the document while handling
    // it finds the new method. The cast follows the field's own type, whatever integer or
    // enumeration that is.
    doc.m_params.m_nBeamWidthMethod =
        static_cast<decltype(doc.m_params.m_nBeamWidthMethod)>(method);
    doc.UpdateAllViews(nullptr, HINT_BEAM_WIDTH_METHOD, Number(method));
}

BOOL DocumentAutomation::GetWeightFit()
{
    return Doc().m_bWeightFit ? TRUE : FALSE;
}

void DocumentAutomation::SetWeightFit(BOOL weighted)
{
    CZelDoc& doc = Doc();
    doc.m_bWeightFit = weighted == TRUE;
    // Sent even when the flag keeps its value. The hint has no argument, so the flag has to be
    // read from the document.
    doc.UpdateAllViews(nullptr, HINT_WEIGHT_FIT);
}

BOOL DocumentAutomation::InitializeOrbelant()
{
    CZelDoc& doc = Doc();
    QuietCall quiet(m_messages);
    // The speeds hint goes out only once a profiler is there; on failure the views are told
    // nothing and the reason, if one was given, is in the log.
    if (!doc.EnsureProfiler()) {
        return FALSE;
    }
    doc.UpdateAllViews(nullptr, HINT_ROTATION_SPEEDS);
    return TRUE;
}

BOOL DocumentAutomation::OpenFile(const std::string& path)
{
    CZelDoc& doc = Doc();
    QuietCall quiet(m_messages);
    // Path, recent-file list and views are touched only after the document has loaded, so a failed
    // open does not put its path in the list.
    if (!doc.OnOpenDocument(path)) {
        return FALSE;
    }
    doc.SetPathName(path);
    m_host.AddToRecentFileList(path);
    doc.UpdateAllViews(nullptr, HINT_DOCUMENT_LOADED);
    return TRUE;
}

BOOL DocumentAutomation::Measure()
{
    CZelDoc& doc = Doc();
    // Refused before QuietCall is made, so a call in the wrong mode returns FALSE and leaves the
    // previous log readable.
    if (doc.m_wCurrentMode != kModeIso && doc.m_wCurrentMode != kModeRayleigh) {
        return FALSE;
    }
    QuietCall quiet(m_messages);
    // The outcome comes back through this local object: whoever handles the hint fills in
    // `succeeded` before UpdateAllViews returns. Its address must not be kept after that.
    MeasureHintCall call;
    doc.UpdateAllViews(nullptr, HINT_MEASURE, &call);
    // A failed run clears the flag as well, so GetParams cannot hand out the results of an earlier
    // run as if they were new.
    doc.m_bResultsReady = call.succeeded;
    return call.succeeded ? TRUE : FALSE;
}

BOOL DocumentAutomation::MeasureSweep(float startMm, float endMm, std::int32_t planes)
{
    CZelDoc& doc = Doc();
    if (doc.m_wCurrentMode != kModeIso) {
        return FALSE;
    }
    QuietCall quiet(m_messages);
    SweepRequest request;
    request.startMm = startMm;
    request.endMm = endMm;
    request.planes = planes;
    request.machine = doc.GetSweepMachine();
    MeasureHintCall call;
    // The hint is the same as for Measure; the sweep pointer is what makes it a sweep. `request`
    // is a local, so it is valid only until UpdateAllViews returns.
    call.sweep = &request;
    doc.UpdateAllViews(nullptr, HINT_MEASURE, &call);
    doc.m_bResultsReady = call.succeeded;
    return call.succeeded ? TRUE : FALSE;
}

// Makes no QuietCall, since entering one would empty the very log that is asked for. It can
// therefore be read repeatedly.
std::string DocumentAutomation::GetLastMsgboxString()
{
    return m_messages.m_strMessageLog;
}

BOOL DocumentAutomation::GetParams(float* m2X, float* m2Y, float* d0X, float* d0Y, float* z0X,
                                   float* z0Y, float* thetaX, float* thetaY, float* zrX, float* zrY)
{
    CZelDoc& doc = Doc();
    if (!doc.m_bResultsReady) {
        return FALSE;
    }
    // Each successful measurement can be fetched once: a second GetParams returns FALSE until the
    // next one succeeds. The flag is used up before the mode is looked at, so a call that ends in
    // the last return has spent it too.
    doc.m_bResultsReady = false;
    if (doc.m_wCurrentMode == kModeIso) {
        // Element 0 is X and element 1 is Y, here and in the Rayleigh results below.
        const IsoResult* r = doc.m_iso;
        Put(m2X, r[0].fM2), Put(m2Y, r[1].fM2);
        Put(d0X, r[0].fD0), Put(d0Y, r[1].fD0);
        Put(z0X, r[0].fZ0), Put(z0Y, r[1].fZ0);
        Put(thetaX, r[0].fTheta), Put(thetaY, r[1].fTheta);
        Put(zrX, r[0].fZr), Put(zrY, r[1].fZr);
        return TRUE;
    }
    if (doc.m_wCurrentMode == kModeRayleigh) {
        const RayleighResult* r = doc.m_ray;
        Put(m2X, r[0].fM2), Put(m2Y, r[1].fM2);
        Put(d0X, r[0].fD0), Put(d0Y, r[1].fD0);
        Put(z0X, r[0].fZ0), Put(z0Y, r[1].fZ0);
        Put(thetaX, r[0].fTheta), Put(thetaY, r[1].fTheta);
        // The Rayleigh result is not asked for a Zr; it is derived as D0 over Theta. With D0 in µm
        // and Theta in mrad the quotient is already in mm: 500 µm / 2 mrad = 250 mm.
        Put(zrX, r[0].fD0 / r[0].fTheta), Put(zrY, r[1].fD0 / r[1].fTheta);
        return TRUE;
    }
    return FALSE;
}

void DocumentAutomation::AddPosition(float mm)
{
    CZelDoc& doc = Doc();
    if (doc.m_wCurrentMode != kModeIso) {
        return;
    }
    QuietCall quiet(m_messages);
    // Passes the address of the parameter, which ends with this call, so a view must copy the
    // value while it handles the hint.
    doc.UpdateAllViews(nullptr, HINT_ADD_LOCATION, &mm);
}

void DocumentAutomation::DeleteAllPositions()
{
    CZelDoc& doc = Doc();
    if (doc.m_wCurrentMode != kModeIso) {
        return;
    }
    QuietCall quiet(m_messages);
    doc.UpdateAllViews(nullptr, HINT_DELETE_LOCATIONS);
}

long DocumentAutomation::GetNumPositions()
{
    CZelDoc& doc = Doc();
    if (doc.m_wCurrentMode != kModeIso) {
        // -1 tells "not in the ISO mode" apart from an ISO record with no locations, which gives
        // 0.
        return -1;
    }
    return static_cast<long>(doc.m_params.m_lstPosition.size());
}

BOOL DocumentAutomation::GetPosAt(long index, float* position, float* widthX, float* widthY)
{
    CZelDoc& doc = Doc();
    const CParameters& record = doc.m_params;
    if (doc.m_wCurrentMode != kModeIso || index < 0 ||
        static_cast<std::size_t>(index) >= record.m_lstPosition.size()) {
        return FALSE;
    }
    const auto i = static_cast<std::size_t>(index);
    Put(position, record.m_lstPosition[i]);
    // The width lists may be shorter than the list of locations. A location without a width still
    // returns TRUE and leaves that output as the caller set it; with 5 locations and 3 X widths,
    // index 3 gives a position and no X width.
    if (i < record.m_lstWidth[0].size()) {
        Put(widthX, record.m_lstWidth[0][i]);
    }
    if (i < record.m_lstWidth[1].size()) {
        Put(widthY, record.m_lstWidth[1][i]);
    }
    return TRUE;
}

void DocumentAutomation::SetLaserProperties(float wavelength, float laserLensDistance,
                                            float lensScanHeadDistance, float focalLength,
                                            BOOL pulsed, float repRate, float rotation)
{
    CZelDoc& doc = Doc();
    // Without a profiler the call does nothing and says nothing; the log of the previous call
    // stays as it was.
    if (!doc.m_pProfiler) {
        return;
    }
    QuietCall quiet(m_messages);
    // Values that cannot be a laser's set-up are refused before anything of the call is applied.
    if (const std::string problems =
            LaserSetUpOutOfRange(wavelength, laserLensDistance, lensScanHeadDistance, focalLength);
        !problems.empty()) {
        m_messages.ShowMessage(
            "SetLaserProperties was refused and changed nothing: " + problems + ".", MB_ICONERROR);
        return;
    }
    // The four optical values go straight into the record, while pulse and rotation settings go
    // through the document's Apply functions. `repRate` is ignored for a continuous laser. The
    // hint comes last, when the whole set-up is in place.
    CParameters& record = doc.m_params;
    record.m_fWavelength = wavelength;
    record.m_fLaserLensDistance = laserLensDistance;
    record.m_fLensScanHeadDistance = lensScanHeadDistance;
    record.m_fFocalLength = focalLength;
    doc.ApplyPulsedMode(pulsed);
    if (pulsed) {
        doc.ApplyPulseFrequency(repRate);
    }
    doc.ApplyRotationFrequency(rotation);
    doc.UpdateAllViews(nullptr, HINT_LASER_PROPERTIES);
}

void DocumentAutomation::GetLaserProperties(float* wavelength, float* laserLensDistance,
                                            float* lensScanHeadDistance, float* focalLength,
                                            BOOL* pulsed, float* repRate, float* rotation)
{
    // Reads the record in any mode and without a profiler, and leaves the log alone.
    const CParameters& record = Doc().m_params;
    Put(wavelength, record.m_fWavelength);
    Put(laserLensDistance, record.m_fLaserLensDistance);
    Put(lensScanHeadDistance, record.m_fLensScanHeadDistance);
    Put(focalLength, record.m_fFocalLength);
    Put(pulsed, static_cast<BOOL>(record.m_bPulsed));
    Put(repRate, record.m_fRepRate);
    Put(rotation, record.m_fRotationFrequency);
}

long DocumentAutomation::GetNumSpeeds()
{
    return Doc().m_nRotationFrequencies;
}

float DocumentAutomation::GetSpeed(long index)
{
    CZelDoc& doc = Doc();
    // The count and the array are tested separately, so a count without an array still gives 0. As
    // 0 is also the answer to a bad index, a client should take its indexes from GetNumSpeeds.
    if (index < 0 || index >= doc.m_nRotationFrequencies || !doc.m_pfRotationFrequencies) {
        return 0.0f;
    }
    return doc.m_pfRotationFrequencies[index];
}

BOOL DocumentAutomation::SaveFile(const std::string& path)
{
    CZelDoc& doc = Doc();
    QuietCall quiet(m_messages);
    if (path.empty()) {
        m_messages.ShowMessage("SaveFile needs the name of the file to save to.", MB_ICONERROR);
        return FALSE;
    }
    // The extension is settled first, so that the checks below look at the file that would really
    // be written: "run" is tested and saved as "run.zel".
    const std::string target = EnsureExtension(path, "zel");
    // A save never replaces a measurement with less: after a run that failed (every width -1),
    // or in a server that a client has just started after the one it was talking to went away
    // (an empty document), the user's file stays. Judged by what the document holds, not by its
    // locations or its path.
    struct stat existing {};
    // A document with a measured result skips both refusals and may replace any file. lstat looks
    // at the name itself and does not follow a symbolic link, so a link whose target is gone still
    // counts as existing.
    if (!HoldsMeasuredResult(doc.m_params) && ::lstat(target.c_str(), &existing) == 0) {
        // Two cases are refused. A file that holds a measurement is kept from every document
        // without one; any other existing file is kept only from a blank document. A document that
        // was opened or set up but not measured can thus still replace a file that holds no
        // measurement.
        if (FileHoldsMeasuredResult(target)) {
            m_messages.ShowMessage(
                "Not saved: the document holds no measured width and no Rayleigh result, and \"" +
                    target + "\" holds a measurement; it was left as it is.",
                MB_ICONERROR);
            return FALSE;
        }
        if (doc.IsBlank()) {
            m_messages.ShowMessage(
                "Not saved: the document holds nothing measured or opened, and \"" + target +
                    "\" already exists; it was left as it is.",
                MB_ICONERROR);
            return FALSE;
        }
    }
    if (!doc.OnSaveDocument(target)) {
        return FALSE;
    }
    // Set only after a successful save, so a failed one does not move the document to a new path.
    doc.SetPathName(target);
    return TRUE;
}

BOOL DocumentAutomation::SaveReport(const std::string& path)
{
    CZelDoc& doc = Doc();
    QuietCall quiet(m_messages);
    std::string error;
    // The writer only fills in `error`; showing it here, while the call is quiet, is what puts the
    // reason in the log.
    if (!m_host.WriteReport(doc, EnsureExtension(path, "pdf"), error)) {
        m_messages.ShowMessage(error, MB_ICONERROR);
        return FALSE;
    }
    return TRUE;
}

BOOL DocumentAutomation::GetIsoQuality(long axis, long* locations, long* within, long* beyond,
                                       BOOL* meets, float* m2, float* d0, float* z0, float* theta,
                                       float* zr)
{
    CZelDoc& doc = Doc();
    if (doc.m_wCurrentMode != kModeIso || axis < 0 || axis > 1) {
        return FALSE;
    }
    // Assessed afresh from the record on each call, with the current weighted-fit flag, so the
    // answer follows a change of that flag without a new measurement.
    const IsoAxisQuality q =
        AssessIsoAxisInWindow(doc, doc.m_params, static_cast<int>(axis), doc.m_bWeightFit);
    const PlacementCheck& p = q.placement;
    Put(locations, static_cast<long>(p.locations));
    Put(within, static_cast<long>(p.withinRayleigh));
    Put(beyond, static_cast<long>(p.beyondTwoRayleigh));
    Put(meets, p.meets ? TRUE : FALSE);
    // Placement and uncertainty are independent: the counts and `meets` are written even when no
    // sigma could be estimated. The five sigmas are then 0 and the result is FALSE, so a 0 must
    // not be read as a perfect fit.
    const bool e = q.uncertainty.estimated;
    const IsoSigmas& s = q.uncertainty.sigma;
    Put(m2, e ? static_cast<float>(s.m2) : 0.0f);
    Put(d0, e ? static_cast<float>(s.d0) : 0.0f);
    Put(z0, e ? static_cast<float>(s.z0) : 0.0f);
    Put(theta, e ? static_cast<float>(s.theta) : 0.0f);
    Put(zr, e ? static_cast<float>(s.zr) : 0.0f);
    return e ? TRUE : FALSE;
}

std::string DocumentAutomation::GetResults()
{
    // The verdict is added only when one is stored; otherwise the JSON carries no verdict from
    // here. Nothing is made quiet or consumed, so the log and the ready flag stay as they are.
    CZelDoc& doc = Doc();
    // The last stored measurement's verdict against its laser type's limits.
    return doc.m_strVerdict.empty()
               ? doc.ResultsJson()
               : WithVerdict(doc.ResultsJson(), doc.m_strVerdict, doc.m_strVerdictReasons);
}

BOOL DocumentAutomation::GetRayleighQuality(long axis, BOOL* poorlyDetermined, float* m2, float* d0,
                                            float* z0, float* theta, float* zr)
{
    CZelDoc& doc = Doc();
    if (doc.m_wCurrentMode != kModeRayleigh || axis < 0 || axis > 1) {
        return FALSE;
    }
    // The readings of this axis are passed beside the record, because the estimate draws on what
    // the run measured as well as on the stored values.
    const RayleighUncertainty u =
        EstimateRayleighUncertainty(doc.m_params, static_cast<int>(axis), &doc.m_rayReadings[axis]);
    Put(poorlyDetermined, u.poorlyDetermined ? TRUE : FALSE);
    // A Z0 that no number can stand for gives no sigma at all.
    const bool e = u.estimated && !u.z0NotDetermined;
    Put(m2, e ? static_cast<float>(u.sigma.m2) : 0.0f);
    Put(d0, e ? static_cast<float>(u.sigma.d0) : 0.0f);
    Put(z0, e ? static_cast<float>(u.sigma.z0) : 0.0f);
    Put(theta, e ? static_cast<float>(u.sigma.theta) : 0.0f);
    Put(zr, e ? static_cast<float>(u.sigma.zr) : 0.0f);
    return e ? TRUE : FALSE;
}

std::string DocumentAutomation::GetVerdict()
{
    const CZelDoc& doc = Doc();
    return VerdictText(doc.m_strVerdict, doc.m_strVerdictReasons);
}

// Works in two steps: a local list ties each identifier to its lambdas, then the declarations are
// walked to build the table. Names, types, writability and order come from the declarations alone,
// so reordering the handlers changes nothing for a client.
std::vector<DispatchMember> DocumentAutomation::Members()
{
    using Args = std::vector<Variant>;
    using D = DocumentDispid;
    const auto boolean = [](BOOL b) { return Variant::Bool(b); };
    // An output argument arrives as a reference, and WriteThrough stores into the variable it
    // refers to, not into the argument list.
    const auto write = [](const Variant& ref, float value) { ref.WriteThrough(Variant(value)); };
    // long has 64 bits on some platforms, so it is narrowed to the 32-bit integer that the Variant
    // is to hold.
    const auto number = [](long value) { return Variant(static_cast<std::int32_t>(value)); };
    // A method fills only `invoke`, a property only `get` and `put`; the declared kind decides
    // below which of them is used.
    struct Handler {
        DocumentDispid dispid;
        DispatchMember::MethodHandler invoke; // methods
        DispatchMember::Getter get = {};      // properties
        DispatchMember::Setter put = {};
    };
    const auto property = [](DocumentDispid dispid, DispatchMember::Getter get,
                             DispatchMember::Setter put) {
        return Handler{dispid, {}, std::move(get), std::move(put)};
    };
    // Adapts a call without a result to the method signature by returning an empty Variant after
    // it.
    const auto nothing = [](auto call) {
        return [call](const Args& a) {
            call(a);
            return Variant();
        };
    };

    // One handler per declared member (app/DocumentInterface): the arguments arrive coerced to
    // the declared types, in the declared order.
    const Handler handlers[] = {
        property(
            D::Mode, [this, number] { return number(GetMode()); },
            [this](const Variant& v) { SetMode(v.GetI4()); }),
        property(
            D::ShowWindow, [this, boolean] { return boolean(GetShowWindow()); },
            [this](const Variant& v) { SetShowWindow(v.GetBool()); }),
        property(
            D::BeamWidthMethod, [this, number] { return number(GetBeamWidthMethod()); },
            [this](const Variant& v) { SetBeamWidthMethod(v.GetI4()); }),
        property(
            D::WeightFit, [this, boolean] { return boolean(GetWeightFit()); },
            [this](const Variant& v) { SetWeightFit(v.GetBool()); }),
        property(
            D::LaserSerialNumber, [this] { return Variant(Doc().m_strLaserSerial); },
            [this](const Variant& v) { Doc().m_strLaserSerial = v.GetBstr(); }),
        {D::GetVerdict, [this](const Args&) { return Variant(GetVerdict()); }},
        {D::InitializeOrbelant,
         [this, boolean](const Args&) { return boolean(InitializeOrbelant()); }},
        {D::OpenFile, [this, boolean](const Args& a) { return boolean(OpenFile(a[0].GetBstr())); }},
        {D::Measure, [this, boolean](const Args&) { return boolean(Measure()); }},
        {D::GetLastMsgboxString, [this](const Args&) { return Variant(GetLastMsgboxString()); }},
        {D::GetParams,
         [this, boolean, write](const Args& a) {
             // Values are gathered in locals and copied out only on success, so a FALSE leaves the
             // client's variables untouched.
             float v[10] = {};
             const BOOL ok =
                 GetParams(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
             if (ok) {
                 for (std::size_t i = 0; i < 10; ++i) {
                     write(a[i], v[i]);
                 }
             }
             return boolean(ok);
         }},
        {D::AddPosition, nothing([this](const Args& a) { AddPosition(a[0].GetR4()); })},
        {D::DeleteAllPositions, nothing([this](const Args&) { DeleteAllPositions(); })},
        {D::GetNumPositions, [this, number](const Args&) { return number(GetNumPositions()); }},
        {D::GetPosAt,
         [this, boolean, write](const Args& a) {
             // Starting from 0 matters when a location has no width yet: GetPosAt then leaves the
             // local alone and the client receives 0 for it.
             float position = 0.0f;
             float widths[2] = {0.0f, 0.0f};
             const BOOL ok = GetPosAt(a[0].GetI4(), &position, &widths[0], &widths[1]);
             if (ok) {
                 write(a[1], position);
                 write(a[2], widths[0]);
                 write(a[3], widths[1]);
             }
             return boolean(ok);
         }},
        {D::SetLaserProperties, nothing([this](const Args& a) {
             SetLaserProperties(a[0].GetR4(), a[1].GetR4(), a[2].GetR4(), a[3].GetR4(),
                                a[4].GetBool(), a[5].GetR4(), a[6].GetR4());
         })},
        {D::GetLaserProperties, nothing([this, write](const Args& a) {
             float v[6] = {};
             BOOL pulsed = FALSE;
             GetLaserProperties(&v[0], &v[1], &v[2], &v[3], &pulsed, &v[4], &v[5]);
             // The flag sits between the numbers in the argument list but not in `v`, so the
             // indexes part after the first four: v[4], the repetition rate, goes to a[5] and
             // v[5], the rotation, to a[6].
             for (std::size_t i = 0; i < 4; ++i) {
                 write(a[i], v[i]);
             }
             a[4].WriteThrough(Variant::Bool(pulsed));
             write(a[5], v[4]);
             write(a[6], v[5]);
         })},
        {D::GetNumSpeeds, [this, number](const Args&) { return number(GetNumSpeeds()); }},
        {D::GetSpeed, [this](const Args& a) { return Variant(GetSpeed(a[0].GetI4())); }},
        {D::SaveFile, [this, boolean](const Args& a) { return boolean(SaveFile(a[0].GetBstr())); }},
        {D::SaveReport,
         [this, boolean](const Args& a) { return boolean(SaveReport(a[0].GetBstr())); }},
        {D::GetIsoQuality,
         [this, boolean, write](const Args& a) {
             const long axis = a[0].GetI4();
             // FALSE from GetIsoQuality can mean a refused call or merely no estimate. The refusal
             // is tested here as well, since only then must the outputs stay untouched; otherwise
             // they are written whatever `ok` says.
             if (Doc().m_wCurrentMode != kModeIso || axis < 0 || axis > 1) {
                 return boolean(FALSE);
             }
             long counts[3] = {};
             BOOL meets = FALSE;
             float v[5] = {};
             const BOOL ok = GetIsoQuality(axis, &counts[0], &counts[1], &counts[2], &meets, &v[0],
                                           &v[1], &v[2], &v[3], &v[4]);
             // The outputs follow the axis in a[0]: three counts in a[1] to a[3], the flag in
             // a[4], five sigmas in a[5] to a[9].
             for (std::size_t i = 0; i < 3; ++i) {
                 a[1 + i].WriteThrough(Variant(static_cast<std::int32_t>(counts[i])));
             }
             a[4].WriteThrough(Variant::Bool(meets));
             for (std::size_t i = 0; i < 5; ++i) {
                 write(a[5 + i], v[i]);
             }
             return boolean(ok);
         }},
        {D::GetResults, [this](const Args&) { return Variant(GetResults()); }},
        {D::GetRayleighQuality,
         [this, boolean, write](const Args& a) {
             const long axis = a[0].GetI4();
             // Tested here for the same reason as in the ISO handler: past this point the flag and
             // the sigmas are written even when the result is FALSE.
             if (Doc().m_wCurrentMode != kModeRayleigh || axis < 0 || axis > 1) {
                 return boolean(FALSE);
             }
             BOOL poorly = FALSE;
             float v[5] = {};
             const BOOL ok = GetRayleighQuality(axis, &poorly, &v[0], &v[1], &v[2], &v[3], &v[4]);
             a[1].WriteThrough(Variant::Bool(poorly));
             for (std::size_t i = 0; i < 5; ++i) {
                 write(a[2 + i], v[i]);
             }
             return boolean(ok);
         }},
        {D::MeasureSweep,
         [this, boolean](const Args& a) {
             return boolean(MeasureSweep(a[0].GetR4(), a[1].GetR4(), a[2].GetI4()));
         }},
    };

    std::vector<DispatchMember> members;
    std::size_t bound = 0;
    for (const InterfaceMember& declared : DocumentInterface()) {
        const Handler* handler = nullptr;
        for (const Handler& h : handlers) {
            if (h.dispid == declared.dispid) {
                handler = &h;
            }
        }
        // A declaration without a handler stops the build of the table, so the gap shows before a
        // client can call the member.
        if (handler == nullptr) {
            throw std::logic_error("the automation member " + declared.name + " has no handler");
        }
        ++bound;
        if (declared.kind == InterfaceMemberKind::Property) {
            // A read-only property gets an empty setter even if its handler has one; the
            // declaration decides.
            members.push_back(DispatchMember::Property(
                declared.name, ToDispid(declared.dispid), declared.type, handler->get,
                declared.writable ? handler->put : DispatchMember::Setter{}));
            continue;
        }
        DispatchMember member =
            DispatchMember::Method(declared.name, ToDispid(declared.dispid),
                                   ArgumentTypes(declared), declared.type, handler->invoke);
        // The names are added separately because Method takes only the argument types.
        for (const InterfaceArgument& a : declared.arguments) {
            member.parameterNames.push_back(a.name);
        }
        members.push_back(std::move(member));
    }
    // Each declaration has found a handler by now, so a different count means a handler is left
    // over or listed twice. With the 25 handlers above and 24 declarations, `bound` stops at 24
    // and this throws.
    if (bound != std::size(handlers)) {
        throw std::logic_error("an automation handler has no declared member");
    }
    return members;
}

} // namespace zel
