/*
 * Prints a widget by grabbing it as a pixmap and drawing that, scaled, through a painter that
 * stays open between calls. The first successful call starts the job on the printer held in
 * PrintData, and each later one asks the printer for another page, so the painter's presence tells
 * which case applies. EndPrintJob closes the painter and clears the state, after which the same
 * data can start a new job. Failures come back as codes, which DIBErrorText turns into text.
 */
#include "platform/qt/Dibapi.h"

#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QWidget>

#include <algorithm>

namespace zel::Dibapi {

// Defined here because the header only declares QPainter, and the unique_ptr needs the complete
// type to delete it.
PrintData::PrintData() = default;
PrintData::~PrintData() = default;
PrintData::PrintData(PrintData&&) noexcept = default;
PrintData& PrintData::operator=(PrintData&&) noexcept = default;

namespace {

// Where the picture of `source` pixels goes on a page of `page` device pixels, in the page's
// coordinates.
QRectF Placement(QSize source, QRect page, int fit, int xScale, int yScale, qreal screenDpi,
                 qreal printerDpi)
{
    const qreal w = source.width();
    const qreal h = source.height();
    switch (fit) {
    case kFitStretch:
        return QRectF(0, 0, page.width(), page.height());
    case kFitScale: {
        // Screen pixels become printer dots: at 96 and 600 dpi the factor is 6.25, so a window 400
        // pixels wide with xScale 2 is 5000 dots wide. Nothing limits the result to the page.
        const qreal dots = printerDpi / screenDpi;
        return QRectF(0, 0, w * dots * xScale, h * dots * yScale);
    }
    default: {
        // The tighter direction decides the factor: 800 x 600 on a page of 4000 x 6000 gives
        // min(5, 10) = 5, a picture of 4000 x 3000 at the top of the page.
        const qreal s = std::min(page.width() / w, page.height() / h);
        return QRectF((page.width() - w * s) / 2.0, 0, w * s, h * s);
    }
    }
}

} // namespace

std::uint16_t PrintWindowEx(PrintData& data, QWidget* window, int area, int fit, int xScale,
                            int yScale, const QString& jobName)
{
    if (window == nullptr) {
        return kErrNoWindow;
    }
    if ((area != kAreaWindow && area != kAreaClient) || fit < kFitBest || fit > kFitScale ||
        (fit == kFitScale && (xScale < 1 || yScale < 1))) {
        return kErrBadOption;
    }
    QWidget* source = area == kAreaWindow ? window->window() : window;
    // Placement divides by both sizes, so an empty window has to be turned away first.
    if (source->width() <= 0 || source->height() <= 0) {
        return kErrEmptyWindow;
    }
    if (data.printer == nullptr) {
        return kErrNoPrinter;
    }
    if (!data.painter) {
        data.printer->setDocName(jobName);
        auto painter = std::make_unique<QPainter>();
        if (!painter->begin(data.printer)) {
            return kErrStartJob;
        }
        // Stored only once begin has succeeded; after a failure the next call tries to start the
        // job again instead of asking for a new page.
        data.painter = std::move(painter);
    } else if (!data.printer->newPage()) {
        return kErrNewPage;
    }
    ++data.pages;

    QPainter& p = *data.painter;
    const QRect page = data.printer->pageLayout().paintRectPixels(data.printer->resolution());
    const qreal screenDpi = source->logicalDpiX() > 0 ? source->logicalDpiX() : 96.0;
    const QRectF target = Placement(source->size(), QRect(QPoint(0, 0), page.size()), fit, xScale,
                                    yScale, screenDpi, data.printer->resolution());
    // A bitmap of the window as the screen shows it, as the platform's library printed one.
    const QPixmap picture = source->grab();
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The source rectangle is in the pixmap's own pixels, which outnumber the widget's on a scaled
    // screen, while the target was computed from the widget's size.
    p.drawPixmap(target, picture, QRectF(picture.rect()));
    p.restore();
    return kOk;
}

void EndPrintJob(PrintData& data)
{
    if (data.painter) {
        data.painter->end();
        data.painter.reset();
    }
    data.pages = 0;
}

QString DIBErrorText(std::uint16_t code)
{
    switch (code) {
    case kOk:
        return QStringLiteral("The window was printed.");
    case kErrNoWindow:
        return QStringLiteral("There is no window to print.");
    case kErrEmptyWindow:
        return QStringLiteral("The window to print has no size.");
    case kErrNoPrinter:
        return QStringLiteral("No printer has been chosen.");
    case kErrStartJob:
        return QStringLiteral("The print job could not be started: the printer is not available "
                              "or the output file cannot be written.");
    case kErrNewPage:
        return QStringLiteral("The printer did not accept another page.");
    case kErrBadOption:
        return QStringLiteral("The print options are not valid.");
    default:
        return QStringLiteral("Printing failed (error %1).").arg(code);
    }
}

void DIBError(std::uint16_t code)
{
    QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("Print"), DIBErrorText(code));
}

} // namespace zel::Dibapi
