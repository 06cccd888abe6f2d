#pragma once
// The window services a form's logic asks for that the window layer provides: the form's window
// with the main frame around it, and the print dialog with the printing library that prints
// the form's window. Plain interfaces, so the Qt layer below the form can implement them.
#include <cstdint>
#include <memory>
#include <string>

namespace zel {

// The form's window and the application's main window.
class FormWindow {
public:
    virtual ~FormWindow() = default;
    // The main frame recalculates its layout and is resized to fit the form exactly.
    virtual void FitFrameToForm() = 0;
    // Invalidates, erases and repaints the whole form at once: every owner-drawn area shown is
    // erased and drawn again by its DrawItem handler.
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

} // namespace zel
