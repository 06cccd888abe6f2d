#include "app/ZelDoc.h"

#include "platform/archive/Archive.h"
#include "platform/archive/WholeFile.h"
#include "record/AsciiReport.h"
#include "record/MeasurementFile.h"

namespace zel {

CZelDoc::CZelDoc(MessageSink& messages) : m_messages(messages) {}

void CZelDoc::Serialize(CArchive& ar)
{
    SerializeMeasurement(ar, m_params, m_messages);
}

void CZelDoc::SetMode(std::uint16_t mode)
{
    m_wCurrentMode = mode;
    m_params.m_wMode = mode;
}

void CZelDoc::DeleteContents()
{
    m_params.m_lstPosition.clear();
    ClearResults();
    const std::uint16_t mode = m_wCurrentMode;
    if (mode == 2) {
        SetMode(3);
        ClearResults();
    } else if (mode == 3) {
        SetMode(2);
        ClearResults();
    }
    if (mode > 1)
        SetMode(mode);
}

bool CZelDoc::OnNewDocument()
{
    DeleteContents();
    m_strPathName.clear();
    return true;
}

bool CZelDoc::OnOpenDocument(const std::string& path)
{
    DeleteContents();
    try {
        LoadMeasurementFile(path, m_params, m_messages);
    } catch (const CFileException& e) {
        ReportSaveLoadException(FileAction::open, path, e);
        return false;
    } catch (const CArchiveException& e) {
        ReportSaveLoadException(FileAction::open, path, e);
        return false;
    }
    m_strPathName = path;
    return true;
}

bool CZelDoc::OnSaveDocument(const std::string& path)
{
    try {
        SaveMeasurementFile(path, m_params);
    } catch (const CFileException& e) {
        ReportSaveLoadException(FileAction::save, path, e);
        return false;
    } catch (const CArchiveException& e) {
        ReportSaveLoadException(FileAction::save, path, e);
        return false;
    }
    m_strPathName = path;
    return true;
}

void CZelDoc::ExportAscii(const std::string& path)
{
    try {
        zel::ExportAscii(*this, path);
    } catch (const CFileException& e) {
        ReportSaveLoadException(FileAction::exportReport, path, e);
    }
}

void CZelDoc::ReportSaveLoadException(FileAction action, const std::string& path,
                                      const std::exception& error)
{
    if (m_bAutomated) {
        m_messages.ShowMessage(error.what(), MB_ICONERROR);
        return;
    }
    std::string text;
    switch (action) {
    case FileAction::open:
        if (dynamic_cast<const CArchiveException*>(&error) != nullptr)
            text = "Failed to open document.\n" + path +
                   "\nThe file is damaged or is not a measurement file (" + error.what() + ").";
        else
            text = "Failed to open document.\n" + std::string(error.what());
        break;
    case FileAction::save:
        text = "Failed to save document.\n" + std::string(error.what());
        break;
    case FileAction::exportReport:
        text = "Failed to save the report.\n" + std::string(error.what());
        break;
    }
    m_messages.ShowMessage(text, MB_ICONERROR);
}

} // namespace zel
