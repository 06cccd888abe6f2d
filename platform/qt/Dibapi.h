#pragma once
// Our printing library in place of the closed one the program was built against: PrintWindowEx
// prints a picture of a window onto the page of the printer the print dialog chose, and
// DIBError tells the user what one of its codes means. Each call prints one page; the job
// stays open on the dialog's data until EndPrintJob, so copies become pages of one job (a PDF
// file holds them all).
#include <QString>

#include <cstdint>
#include <memory>

class QPainter;
class QPrinter;
class QWidget;

namespace zel::Dibapi {

// What PrintWindowEx prints to: the printer of the dialog and, once the first page is under
// way, the painter open on it (the printer's device context).
struct PrintData {
    QPrinter* printer = nullptr;
    std::unique_ptr<QPainter> painter;
    int pages = 0;
    PrintData();
    ~PrintData();
    PrintData(PrintData&&) noexcept;
    PrintData& operator=(PrintData&&) noexcept;
};

// The part of the window printed.
enum PrintArea : int {
    kAreaWindow = 1, // the whole top-level window the widget belongs to
    kAreaClient = 2, // the widget itself
};
// How the picture is fitted to the page.
enum PrintFit : int {
    kFitBest = 1,    // as large as the page allows, its aspect kept, centred across the page
    kFitStretch = 2, // stretched over the whole page
    kFitScale = 3,   // the screen size at the printer's resolution times xScale and yScale
};

// Result codes; 0 is success.
enum Code : std::uint16_t {
    kOk = 0,
    kErrNoWindow = 1,
    kErrEmptyWindow = 2,
    kErrNoPrinter = 3,
    kErrStartJob = 4,
    kErrNewPage = 5,
    kErrBadOption = 6,
};

// Prints `window` once on a page of its own; `jobName` names the print job.
std::uint16_t PrintWindowEx(PrintData& data, QWidget* window, int area, int fit, int xScale,
                            int yScale, const QString& jobName);
// Ends the job: the pages go to the printer, or the file is written. Nothing when no page was
// begun.
void EndPrintJob(PrintData& data);

// The text DIBError shows for `code`.
QString DIBErrorText(std::uint16_t code);
// Shows that text in a warning message box over the active window.
void DIBError(std::uint16_t code);

} // namespace zel::Dibapi
