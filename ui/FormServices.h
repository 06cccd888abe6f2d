#pragma once
// What the form view asks of the window system besides its controls and its canvas: the form's
// window and the main frame around it, the file-open and file-save dialogs, and the print
// dialog with the printing library that prints the form's window. The window layer implements
// these; tests answer them; WindowlessForm.h has stand-ins that do nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zel {

class MessageSink;
class Canvas;

// The form's window and the application's main window.
class FormWindow {
public:
    virtual ~FormWindow() = default;
    // The main frame recalculates its layout and is resized to fit the form exactly.
    virtual void FitFrameToForm() = 0;
    // Invalidates, erases and repaints the whole form at once.
    virtual void RepaintForm() = 0;
    // While disabled, no input reaches the form.
    virtual void EnableForm(bool enabled) = 0;
    // Brings the main window to the top and repaints it at once.
    virtual void BringMainWindowToTop() = 0;
    virtual void RepaintMainWindow() = 0;
    // Posts a close request to the main window (the usual closing follows later).
    virtual void PostCloseRequest() = 0;
    virtual void OpenHelp(unsigned context) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    // The application's name as the framework knows it.
    virtual std::string ApplicationName() const = 0;
};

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

// The full print dialog, made to hand back a device context for the chosen printer and to keep
// the number of copies in the printer's device mode.
class PrintDialog {
public:
    virtual ~PrintDialog() = default;
    // Shows the dialog; true when the user confirmed.
    virtual bool DoModal() = 0;
    // The common dialogs' extended error code after a dialog that was not confirmed; 0 when the
    // user cancelled.
    virtual unsigned long ExtendedError() const = 0;
    // The number of copies the dialog holds now.
    virtual int Copies() const = 0;
    // Deletes the printer device context that the dialog returned.
    virtual void DeletePrinterContext() = 0;
};

// The print dialog's maker and the two functions of the closed printing library.
class PrintServices {
public:
    virtual ~PrintServices() = default;
    // Null when no dialog can be made.
    virtual std::unique_ptr<PrintDialog> CreatePrintDialog() = 0;
    // Prints the form's window once to the printer of `dialog`; 0 on success, else an error
    // code for DIBError. The four integers and the code are the library's own.
    virtual std::uint16_t PrintWindowEx(PrintDialog& dialog, FormWindow& view, int a, int b, int c,
                                        int d, const std::string& applicationName) = 0;
    // Tells the user about a code PrintWindowEx returned.
    virtual void DIBError(std::uint16_t code) = 0;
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
