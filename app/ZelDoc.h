#pragma once
// The one document of the program: the measurement data, its file and report, and the update
// hints that carry changes to the form. The substance of each operation lives in the folder of
// its concern (record/ for the data, the analysis, the file and the report); this class ties it
// to the document/view base and to the user's messages.
#include "platform/core/Document.h"
#include "platform/core/MessageSink.h"
#include "record/DocumentData.h"

#include <cstdint>
#include <string>

namespace zel {

class CArchive;

// Document update hints (the form's reactions are its OnUpdate).
enum : long {
    HINT_LOCATION_DONE = 1025,
    HINT_PROGRESS_STEP = 1026,
    HINT_NEW_PROFILES = 1027,
    HINT_CLEAR_PROFILES = 1029,
    HINT_DOCUMENT_LOADED = 1030,
    HINT_SELECT_MODE = 1031,
    HINT_MEASURE = 1032,
    HINT_ADD_LOCATION = 1033,
    HINT_DELETE_LOCATIONS = 1034,
    HINT_BEAM_WIDTH_METHOD = 1035,
    HINT_LASER_PROPERTIES = 1038,
    HINT_ROTATION_SPEEDS = 1039,
    HINT_WEIGHT_FIT = 1040,
};

class CZelDoc : public CDocument, public DocumentData {
public:
    // `messages` (the application's ShowMessage) must outlive the document.
    explicit CZelDoc(MessageSink& messages);

    // The class record and the record body, by the archive's direction. Loading raises
    // CArchiveException for a damaged file.
    void Serialize(CArchive& ar);

    // Empties the document before a new or an opened one: no locations, and the ISO and the
    // Rayleigh data cleared; the laser and lens set-up, texts, date, flags and lens index stay.
    void DeleteContents();

    // File New.
    bool OnNewDocument();
    // File Open: DeleteContents, then the whole file. A file that cannot be read or is damaged
    // is reported and leaves the record as DeleteContents left it; FALSE then.
    bool OnOpenDocument(const std::string& path);
    // File Save: the whole record, atomically; a failure is reported and the old file stays.
    bool OnSaveDocument(const std::string& path);
    // The ASCII report of the document as it stands; a failure is reported.
    void ExportAscii(const std::string& path);

    // Keeps the mode copy and the record's mode equal.
    void SetMode(std::uint16_t mode);

    const std::string& GetPathName() const { return m_strPathName; }
    void SetPathName(const std::string& path) { m_strPathName = path; }

    // Started for automation: load and save errors show the error's own text.
    bool m_bAutomated = false;

private:
    enum class FileAction { open, save, exportReport };
    void ReportSaveLoadException(FileAction action, const std::string& path,
                                 const std::exception& error);

    MessageSink& m_messages;
    std::string m_strPathName;
};

} // namespace zel
