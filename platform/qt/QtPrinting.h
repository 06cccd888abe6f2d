#pragma once
// The print dialog and the printing library on Qt: QPrintDialog with the CUPS printers and
// printing to a PDF file, one page per copy through our Dibapi. The dialog's failures are
// reported with the common dialogs' extended error codes the form's Print command explains.
#include "platform/forms/WindowServices.h"
#include "platform/qt/Dibapi.h"

#include <QPointer>
#include <QPrinter>
#include <QWidget>

#include <functional>
#include <memory>

namespace zel {

// The extended error codes this dialog reports.
enum : unsigned long {
    kPrintDialogInitFailure = 2,        // no GUI to show a dialog on
    kPrintDialogPrinterNotFound = 4107, // the chosen printer is not usable
};

class QtPrintDialog final : public PrintDialog {
public:
    // `parent` may be null. Without a QApplication the dialog fails with
    // kPrintDialogInitFailure.
    explicit QtPrintDialog(QWidget* parent = nullptr);
    ~QtPrintDialog() override;

    bool DoModal() override;
    unsigned long ExtendedError() const override { return m_error; }
    int Copies() const override { return m_copies; }
    void DeletePrinterContext() override;

    // The dialog was confirmed with the printer's settings as they are: the copies move out of
    // the printer (each copy is printed as a page of its own) and the printer is checked.
    // DoModal does this after the user's OK; tests call it to skip the dialog.
    bool Confirm();
    QPrinter& Printer() { return m_printer; }
    Dibapi::PrintData& Data() { return m_data; }

private:
    QPointer<QWidget> m_parent;
    QPrinter m_printer{QPrinter::HighResolution};
    Dibapi::PrintData m_data;
    unsigned long m_error = 0;
    int m_copies = 0;
};

class QtPrintServices final : public PrintServices {
public:
    // `widgetOf` gives the widget of the form window the view hands to PrintWindowEx; dialogs
    // open over `dialogParent` (may be null).
    explicit QtPrintServices(std::function<QWidget*(FormWindow&)> widgetOf,
                             QWidget* dialogParent = nullptr);

    std::unique_ptr<PrintDialog> CreatePrintDialog() override;
    std::uint16_t PrintWindowEx(PrintDialog& dialog, FormWindow& view, int a, int b, int c, int d,
                                const std::string& applicationName) override;
    void DIBError(std::uint16_t code) override { Dibapi::DIBError(code); }

private:
    std::function<QWidget*(FormWindow&)> m_widgetOf;
    QPointer<QWidget> m_dialogParent;
};

} // namespace zel
