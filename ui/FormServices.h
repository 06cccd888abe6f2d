#pragma once
// What the form view asks of the window system besides its controls and its canvas: the form's
// window and the main frame around it and the print dialog with the printing library
// (WindowServices.h, where the window layer implements them), and the file-open and file-save
// dialogs. Tests answer them; WindowlessForm.h has stand-ins that do nothing.
#include "platform/forms/WindowServices.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zel {

class MessageSink;
class Canvas;

// Flags of the file dialogs, with the platform's values.
enum : unsigned {
    OFN_OVERWRITEPROMPT = 0x2,
    OFN_HIDEREADONLY = 0x4,
    OFN_FILEMUSTEXIST = 0x1000,
};

struct FileFilter {
    std::string description; // "ZEL Files (*.zel)"
    std::string pattern;     // "*.zel"
};

struct FileDialogRequest {
    bool save = false;  // the save dialog, else the open dialog
    std::string title;  // the platform's standard "Open" or "Save As"
    unsigned flags = 0; // OFN_*
    std::vector<FileFilter> filters;
    std::size_t bufferSize = 260; // characters of the file name, terminator included
};

struct FileDialogAnswer {
    std::string path;
    int filterIndex = 1; // 1-based index of the filter chosen
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Empty when the user cancelled.
    virtual std::optional<FileDialogAnswer> Show(const FileDialogRequest& request) = 0;
};

// Everything the form view borrows; each must outlive the view.
struct FormServices {
    MessageSink& messages;
    Canvas& canvas;
    FormWindow& window;
    FileDialogs& files;
    PrintServices& printing;
};

} // namespace zel
