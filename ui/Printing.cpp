// The Print button of CZelView: the print dialog, then the printing library prints the form's
// window once per copy. Live acquisition pauses around it in the Alignment mode.
#include "app/ZelDoc.h"
#include "platform/core/MessageSink.h"
#include "ui/TextFormat.h"
#include "ui/ZelView.h"

namespace zel {

namespace {

struct DialogError {
    unsigned long code;
    const char* text;
};

// Each text starts with a line break because it is appended to the line with the error number.
constexpr DialogError kDialogErrors[] = {
    {1, "\nStructure size invalid"},
    {2, "\nInitialization failure"},
    {3, "\nNo dialog template"},
    {4, "\nNo instance handle"},
    {5, "\nLoad string failure"},
    {6, "\nFind resource failure"},
    {7, "\nLoad resource failure"},
    {8, "\nLock resource failure"},
    {9, "\nMemory allocation failure"},
    {10, "\nMemory lock failure"},
    {11, "\nNo hook function"},
    {0x1001, "\nSetup failure"},
    {0x1002, "\nParse failure"},
    {0x1003, "\nReturn default failure"},
    {0x1004, "\nLoad driver failure"},
    {0x1005, "\nGet device mode failure"},
    {0x1006, "\nInit failure failure"},
    {0x1007, "\nNo devices"},
    {0x1008, "\nNo default printer"},
    {0x1009, "\nDNDM Mismatch failure"},
    {0x100A, "\nCreate IC failure"},
    {0x100B, "\nPrinter not found"},
    {0x100C, "\nDefault different failure"},
};

} // namespace

// Code 0x1008 gives "Printer Dialog returned Error # = 4104" and, on the next line, "No default
// printer". A code not in the table gives the first line alone.
std::string PrintDialogErrorText(unsigned long code)
{
    std::string text = FormatText("Printer Dialog returned Error # = %ld", static_cast<long>(code));
    for (const DialogError& e : kDialogErrors) {
        if (e.code == code) {
            text += e.text;
            break;
        }
    }
    return text;
}

void CZelView::OnFilePrint()
{
    std::unique_ptr<PrintDialog> dialog = m_services.printing.CreatePrintDialog();
    // Returns before acquisition is paused, so there is nothing to start again.
    if (!dialog) {
        return;
    }
    // Kept in a variable so that the pause here and the restart at the end follow the same answer.
    const bool alignment = m_doc.m_params.m_wMode == kModeAlignment;
    if (alignment) {
        m_doc.Connection().SetAcquisition(FALSE);
    }
    FormWindow& window = m_services.window;
    if (dialog->DoModal()) {
        // The form itself is what gets printed, so it is redrawn once the dialog has closed.
        window.RepaintForm();
        const std::string application = window.ApplicationName();
        for (int copy = 1; copy <= dialog->Copies(); ++copy) {
            window.BringMainWindowToTop();
            // The form is disabled only during the print call and enabled again before the code is
            // examined, so a failed copy does not leave it locked.
            window.EnableForm(false);
            const std::uint16_t code =
                m_services.printing.PrintWindowEx(*dialog, window, 2, 1, 1, 1, application);
            window.EnableForm(true);
            // The first failure ends the job: if copy 2 of 3 fails, copy 3 is not tried.
            if (code != 0) {
                m_services.printing.DIBError(code);
                break;
            }
        }
        // Comes after the loop because every copy uses the dialog's printer context; a failed copy
        // passes here too.
        dialog->DeletePrinterContext();
        window.RepaintMainWindow();
    } else if (const unsigned long code = dialog->ExtendedError(); code != 0) {
        m_services.messages.ShowMessage(PrintDialogErrorText(code), MB_OK);
    }
    // Printed, failed and cancelled jobs all arrive here, so live acquisition resumes after each.
    if (alignment) {
        m_doc.Connection().SetAcquisition(TRUE);
    }
}

} // namespace zel
