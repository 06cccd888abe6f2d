#pragma once
// The automation interface of "Zel.Document": the document's properties and methods as a
// client sees them, bound to the members that app/DocumentInterface declares into the member
// table from which the dispatch object and the plain bus methods are made. Most members only
// send an update hint to the form, which acts as its buttons do; the quiet ones collect the
// messages of their work in the log that GetLastMsgboxString returns.
#include "app/AppMessages.h"
#include "platform/automation/DispatchTable.h"

#include <functional>
#include <string>
#include <vector>

namespace zel {

class CZelDoc;

// What the members need from the application beyond the document.
class AutomationHost {
public:
    virtual ~AutomationHost() = default;
    // The document, made on the first request of a client.
    virtual CZelDoc& Document() = 0;
    virtual bool IsMainWindowVisible() = 0;
    virtual void ShowMainWindow(bool show) = 0;
    virtual void AddToRecentFileList(const std::string& path) = 0;
    // Writes the PDF measurement report of the document's record to `path`. False with the
    // reason; without a writer the application writes none.
    virtual bool WriteReport(CZelDoc& doc, const std::string& path, std::string& error)
    {
        (void)doc;
        (void)path;
        error = "This program writes no measurement reports.";
        return false;
    }
};

struct InterfaceMember;

// The declared member of that name, matched without regard to case as clients match it; null
// for none.
const InterfaceMember* FindDocumentMember(const std::string& name);

class DocumentAutomation {
public:
    // Both must outlive this object.
    DocumentAutomation(AutomationHost& host, AppMessages& messages);

    // Properties. Mode and the two property puts that do not change anything send nothing.
    long GetMode();
    void SetMode(long mode);
    BOOL GetShowWindow();
    void SetShowWindow(BOOL show);
    long GetBeamWidthMethod();
    void SetBeamWidthMethod(long method);
    BOOL GetWeightFit();
    // Only TRUE (1) sets the flag; every other value clears it.
    void SetWeightFit(BOOL weighted);

    // Methods. Output pointers may be null; those outputs are skipped.
    BOOL InitializeOrbelant();
    BOOL OpenFile(const std::string& path);
    BOOL Measure();
    // The sweep in the ISO mode (FALSE in any other, as Measure): from `startMm` to `endMm` with
    // `planes` planes per axis; 0, 0, 0 means from the beam with the default plane count.
    BOOL MeasureSweep(float startMm, float endMm, std::int32_t planes);
    std::string GetLastMsgboxString();
    // M², D0 (ISO mm, Rayleigh µm), Z0 (mm), Theta (mrad), Zr (mm) of X then Y for each.
    BOOL GetParams(float* m2X, float* m2Y, float* d0X, float* d0Y, float* z0X, float* z0Y,
                   float* thetaX, float* thetaY, float* zrX, float* zrY);
    void AddPosition(float mm);
    void DeleteAllPositions();
    long GetNumPositions();
    BOOL GetPosAt(long index, float* position, float* widthX, float* widthY);
    void SetLaserProperties(float wavelength, float laserLensDistance, float lensScanHeadDistance,
                            float focalLength, BOOL pulsed, float repRate, float rotation);
    void GetLaserProperties(float* wavelength, float* laserLensDistance,
                            float* lensScanHeadDistance, float* focalLength, BOOL* pulsed,
                            float* repRate, float* rotation);
    long GetNumSpeeds();
    float GetSpeed(long index);
    // Saves the record as the form's Save does: ".zel" appended unless the path ends with it,
    // written atomically (a failed save leaves the file that was there), the document's path
    // set on success; on failure the error's text lands in the message log. Quiet.
    BOOL SaveFile(const std::string& path);
    // Writes the PDF measurement report (two A4 pages: the set-up, both methods with σ and
    // their verdicts, the caustic plot, the widths) of the record as it stands: ".pdf" appended
    // unless the path ends with it. On failure the reason lands in the message log. Quiet.
    BOOL SaveReport(const std::string& path);
    // What the ISO results of `axis` (0 X, 1 Y) are worth, from the record's widths fitted with
    // the weighted-fit flag: the locations, those within zR' of the fitted waist and those
    // beyond 2·zR', whether that meets ISO 11146, and one standard deviation of M², D0 (mm),
    // Z0 (mm), Theta (mrad) and Zr (mm). FALSE, outputs untouched, outside the ISO mode or for
    // another axis; otherwise the counts are written and the result is whether an uncertainty
    // could be estimated (the sigmas are 0 when not). Unlike GetParams it consumes nothing.
    BOOL GetIsoQuality(long axis, long* locations, long* within, long* beyond, BOOL* meets,
                       float* m2, float* d0, float* z0, float* theta, float* zr);
    // What the Rayleigh results of `axis` are worth: whether Z0 is poorly determined, and one
    // standard deviation of M², D0 (µm), Z0 (mm), Theta (mrad) and Zr (mm), from what the last
    // Rayleigh run measured. FALSE, outputs untouched, outside the Rayleigh mode or for another
    // axis; otherwise the flag is written and the result is whether an uncertainty could be
    // estimated (not for a record whose readings are not known, from a file that keeps none, or
    // changed since the run: the sigmas are 0 and the flag follows the 1 mm waist grid alone; nor
    // where Z0 is not determined, such as a focused waist in the back focal plane). Consumes
    // nothing.
    BOOL GetRayleighQuality(long axis, BOOL* poorlyDetermined, float* m2, float* d0, float* z0,
                            float* theta, float* zr);

    // The current mode's results as one line of JSON in the results schema (record/ResultsJson):
    // the record analysed again as the form analyses it, with the weighted-fit flag; in the
    // Alignment mode no method and no sections. Can be asked any number of times: it consumes
    // nothing (GetParams' flag stays) and leaves the message log alone.
    std::string GetResults();
    // The last stored measurement's verdict: "pass", "fail: " and its reasons, "no limits", or
    // empty when none was stored.
    std::string GetVerdict();

    // The member table over this object, one handler for each member that app/DocumentInterface
    // declares; it must outlive the table. Raises std::logic_error when a declared member has no
    // handler or a handler no declaration.
    std::vector<DispatchMember> Members();

private:
    CZelDoc& Doc() { return m_host.Document(); }

    AutomationHost& m_host;
    AppMessages& m_messages;
};

} // namespace zel
