/*
 * Lets the user choose a printer and hands the form's widget on to Dibapi for printing.
 * QtPrintServices makes the dialog; DoModal shows it, and Confirm takes over the copies and checks
 * the printer. PrintWindowEx then works on that dialog's own print data, so the dialog must stay
 * alive while its job runs; the destructor ends the job at the latest.
 */
#include "platform/qt/QtPrinting.h"

#include <QApplication>
#include <QPrintDialog>

namespace zel {

QtPrintDialog::QtPrintDialog(QWidget* parent) : m_parent(parent)
{
    // The print data points at this object's own printer, so it must not be used after the dialog
    // is gone.
    m_data.printer = &m_printer;
}

QtPrintDialog::~QtPrintDialog()
{
    Dibapi::EndPrintJob(m_data);
}

bool QtPrintDialog::DoModal()
{
    m_error = 0;
    m_copies = 0;
    // QPrintDialog is a widget and needs a QApplication; a plain QCoreApplication or
    // QGuiApplication ends here.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        m_error = kPrintDialogInitFailure;
        return false;
    }
    QPrintDialog dialog(&m_printer, m_parent);
    // The form prints as one page: no page range, selection or current-page choice.
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, false);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    if (dialog.exec() != QDialog::Accepted) {
        return false; // cancelled: error 0
    }
    return Confirm();
}

bool QtPrintDialog::Confirm()
{
    // With 3 copies chosen, m_copies becomes 3 and the printer goes back to 1, so the count is not
    // applied twice. A second call would read 1.
    m_copies = m_printer.copyCount();
    m_printer.setCopyCount(1);
    if (!m_printer.isValid()) {
        m_copies = 0;
        m_error = kPrintDialogPrinterNotFound;
        return false;
    }
    return true;
}

void QtPrintDialog::DeletePrinterContext()
{
    Dibapi::EndPrintJob(m_data);
}

QtPrintServices::QtPrintServices(std::function<QWidget*(FormWindow&)> widgetOf,
                                 QWidget* dialogParent)
    : m_widgetOf(std::move(widgetOf)), m_dialogParent(dialogParent)
{
}

std::unique_ptr<PrintDialog> QtPrintServices::CreatePrintDialog()
{
    return std::make_unique<QtPrintDialog>(m_dialogParent);
}

std::uint16_t QtPrintServices::PrintWindowEx(PrintDialog& dialog, FormWindow& view, int a, int b,
                                             int c, int d, const std::string& applicationName)
{
    // The print data exists only in a QtPrintDialog; another kind of PrintDialog is answered as
    // having no printer.
    auto* qtDialog = dynamic_cast<QtPrintDialog*>(&dialog);
    if (qtDialog == nullptr) {
        return Dibapi::kErrNoPrinter;
    }
    QWidget* widget = m_widgetOf ? m_widgetOf(view) : nullptr;
    return Dibapi::PrintWindowEx(qtDialog->Data(), widget, a, b, c, d,
                                 QString::fromStdString(applicationName));
}

} // namespace zel
