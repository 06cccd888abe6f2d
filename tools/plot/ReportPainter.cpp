/*
 * Lays out a measurement report on two A4 pages and writes it as one PDF. SaveMeasurementReport
 * builds the report from a document, adds the stored verdict and passes it to
 * RenderMeasurementReport, which sets up a painter in tenths of a millimetre and paints the
 * results page and the widths page, each followed by its footer. Text and tables flow down a page
 * through the cursor `y` of Page, which the drawing calls advance and the page functions reset to
 * set blocks side by side. The bytes reach the disk through WriteDrawnFile, only after both pages
 * are drawn.
 */
#include "tools/plot/ReportPainter.h"
#include "tools/StoreCommands.h"

#include "record/DocumentData.h"
#include "tools/plot/CausticPaint.h"
#include "tools/plot/CausticPainter.h"
#include "tools/plot/PictureFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace zel {
namespace {

// The page in tenths of a millimetre.
constexpr double kPageW = 2100.0, kPageH = 2970.0, kMargin = 150.0;
const QColor kRule(190, 190, 190);
const QColor kShade(242, 244, 248);

QString Text(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The pixel size counts in the painter's logical units, so 44 means 4.4 mm on paper at any
// resolution. Fractions are cut off: a row height of 44 asks for 27.28 and gets 27.
QFont Font(double size, bool bold = false)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(static_cast<int>(size));
    font.setBold(bold);
    return font;
}

// A cursor over one page. Line and Table draw at `y` and move it down by what they used, so calls
// in sequence stack up; a caller may set `y` itself to start a block elsewhere. It keeps a
// reference to the painter, which must outlive it.
class Page {
public:
    explicit Page(QPainter& painter) : m_p(painter) {}

    double y = kMargin;

    void Line(const std::string& text, double size, bool bold = false, double x = kMargin)
    {
        m_p.setFont(Font(size, bold));
        m_p.setPen(Qt::black);
        m_p.drawText(QRectF(x, y, kPageW - kMargin - x, size * 1.5),
                     Qt::AlignLeft | Qt::AlignVCenter, Text(text));
        y += size * 1.5;
    }

    // A table: the column edges (x), one shaded head row, then the rows.
    void Table(const std::vector<double>& columns, const std::vector<std::string>& head,
               const std::vector<std::vector<std::string>>& rows, double rowHeight)
    {
        // At least one column edge is needed, as the first one is also the table's left side.
        const double left = columns.front(), right = kPageW - kMargin;
        // The shade goes down before the head row, which would otherwise be painted over, and
        // before DrawRow moves `y`.
        m_p.fillRect(QRectF(left, y, right - left, rowHeight), kShade);
        DrawRow(columns, head, rowHeight, true);
        for (const std::vector<std::string>& row : rows)
            DrawRow(columns, row, rowHeight, false);
        y += rowHeight * 0.4;
    }

    void DrawRow(const std::vector<double>& columns, const std::vector<std::string>& cells,
                 double rowHeight, bool bold)
    {
        m_p.setFont(Font(rowHeight * 0.62, bold));
        m_p.setPen(Qt::black);
        // Cells beyond the last column are dropped and missing ones stay blank. With edges 150 and
        // 920 the first cell's text runs from 162 to 908; the last column ends 12 short of the
        // page's margin.
        for (std::size_t c = 0; c < cells.size() && c < columns.size(); ++c) {
            const double x0 = columns[c] + 12;
            const double x1 = (c + 1 < columns.size() ? columns[c + 1] : kPageW - kMargin) - 12;
            m_p.drawText(QRectF(x0, y, x1 - x0, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         Text(cells[c]));
        }
        y += rowHeight;
        m_p.setPen(QPen(kRule, 2));
        // `y` has already moved on, so the rule lies on the row's lower edge.
        m_p.drawLine(QPointF(columns.front(), y), QPointF(kPageW - kMargin, y));
    }

private:
    QPainter& m_p;
};

void Section(Page& page, const ReportSection& section)
{
    page.y += 25;
    page.Line(section.heading, 40, true);
    if (!section.rows.empty()) {
        std::vector<std::vector<std::string>> rows;
        for (const ReportRow& r : section.rows)
            rows.push_back({r.quantity, r.unit, r.x, r.y});
        page.Table({kMargin, 920, 1080, 1560}, {"Quantity", "Unit", "X", "Y"}, rows, 44);
    }
    for (const std::string& note : section.notes)
        page.Line(note, 30);
}

// Draws into the bottom margin, from 2840 to 2900, below the area the pages fill. Both texts share
// one rectangle, the footer text at its left and the page number at its right.
void Footer(QPainter& painter, const MeasurementReport& report, int number, int pages)
{
    painter.setFont(Font(26));
    painter.setPen(QColor(90, 90, 90));
    painter.drawText(QRectF(kMargin, kPageH - kMargin + 20, kPageW - 2 * kMargin, 60),
                     Qt::AlignLeft | Qt::AlignVCenter, Text(report.footer));
    painter.drawText(QRectF(kMargin, kPageH - kMargin + 20, kPageW - 2 * kMargin, 60),
                     Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("%1 / %2").arg(number).arg(pages));
}

void PaintFirstPage(QPainter& painter, const MeasurementReport& report)
{
    Page page(painter);
    page.Line(report.title, 58, true);
    page.y += 20;
    // The set-up in two blocks side by side.
    const std::size_t half = (report.setUp.size() + 1) / 2;
    const double top = page.y;
    // `half` rounds up, so seven entries give four on the left and three on the right; entry 4
    // then starts again at `top` in the right block.
    for (std::size_t i = 0; i < report.setUp.size(); ++i) {
        const double x = i < half ? kMargin : 1100.0;
        page.y = top + static_cast<double>(i < half ? i : i - half) * 44.0;
        painter.setFont(Font(29, true));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(x, page.y, 440, 44), Qt::AlignLeft | Qt::AlignVCenter,
                         Text(report.setUp[i].first));
        painter.setFont(Font(29));
        painter.drawText(QRectF(x + 440, page.y, 950 - 440 - 20, 44),
                         Qt::AlignLeft | Qt::AlignVCenter, Text(report.setUp[i].second));
    }
    // The left block is never the shorter one, so its row count gives the height of both.
    page.y = top + static_cast<double>(half) * 44.0;
    Section(page, report.iso);
    Section(page, report.rayleigh);

    // The caustic in the rest of the page, at the plot's own proportions.
    page.y += 30;
    const double room = kPageH - kMargin - page.y - 20;
    double w = kPageW - 2 * kMargin;
    double h = w * report.plot.height / report.plot.width;
    // The full width is tried first: a 1000 × 700 plot gets 1800 × 1260. If only 1000 is left in
    // height, it shrinks to about 1429 × 1000.
    if (h > room) {
        h = room;
        w = h * report.plot.width / report.plot.height;
    }
    // Without save and restore the plot's shift and scale would still hold when the footer is
    // drawn.
    painter.save();
    painter.translate((kPageW - w) / 2, page.y);
    painter.scale(w / report.plot.width, h / report.plot.height);
    PaintCausticPlot(painter, report.plot);
    painter.restore();
}

void PaintWidthsPage(QPainter& painter, const MeasurementReport& report)
{
    Page page(painter);
    page.Line("Measured widths (beam diameters; — not measured)", 44, true);
    page.y += 10;
    // A full table of 120 locations makes two blocks of 60 rows that end at 2682, and the note
    // below ends at 2727, above the margin at 2820. Raising kReportWidthRows or the row height
    // uses up that space.
    const std::size_t shown = std::min(report.widths.size(), kReportWidthRows);
    const std::size_t perColumn = (shown + 1) / 2;
    const double top = page.y;
    for (int block = 0; block < 2; ++block) {
        const double x = block == 0 ? kMargin : 1080.0;
        std::vector<std::vector<std::string>> rows;
        for (std::size_t i = block * perColumn; i < shown && i < (block + 1) * perColumn; ++i)
            rows.push_back({report.widths[i].quantity, report.widths[i].x, report.widths[i].y});
        // With a single location the right block has no rows; skipping it avoids a bare head row.
        if (rows.empty())
            continue;
        page.y = top;
        // The right block's rule lines stop at the page's margin, the left block's before the
        // right one.
        painter.save();
        painter.setClipRect(QRectF(x, 0, block == 0 ? 1040 - x : kPageW - x, kPageH));
        page.Table({x, x + 280, x + 590}, {"Stage (mm)", "X (µm)", "Y (µm)"}, rows, 40);
        painter.restore();
    }
    // More locations than `shown` means both blocks are full and equally tall, so `y` is below
    // both of them here.
    if (report.widths.size() > shown)
        page.Line(std::to_string(report.widths.size() - shown) +
                      " more locations are in the file (zeltool info lists them all)",
                  30);
    if (report.widths.empty())
        page.Line("No locations.", 30);
}

} // namespace

bool RenderMeasurementReport(const MeasurementReport& report, const std::string& path,
                             std::string& error)
{
    // The pages are drawn into memory and written by the one atomic writer: it replaces only a
    // regular file (or creates one), never opens a FIFO or a device, keeps the path's bytes as
    // they are, and leaves the old report whole when anything fails.
    QByteArray bytes;
    QBuffer file(&bytes);
    file.open(QIODevice::WriteOnly);
    bool ok = false;
    {
        // The inner block destroys the painter and the writer before the buffer is closed and its
        // bytes are passed on.
        QPdfWriter pdf(&file);
        pdf.setTitle(Text(report.title));
        pdf.setCreator(QStringLiteral("zeltool"));
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setResolution(600);
        QPainter painter;
        ok = painter.begin(&pdf);
        if (ok) {
            const QRect logical(0, 0, static_cast<int>(kPageW), static_cast<int>(kPageH));
            painter.setWindow(logical);
            painter.setViewport(QRect(0, 0, pdf.width(), pdf.height()));
            painter.setRenderHint(QPainter::Antialiasing, true);
            PaintFirstPage(painter, report);
            Footer(painter, report, 1, 2);
            ok = pdf.newPage();
            PaintWidthsPage(painter, report);
            Footer(painter, report, 2, 2);
            // end() stands first so that it runs even when newPage() failed; the other order would
            // skip it.
            ok = painter.end() && ok;
        }
    }
    if (!ok) {
        error = "cannot draw the report for " + path;
        return false;
    }
    file.close();
    return WriteDrawnFile(path, bytes, error);
}

bool SaveMeasurementReport(const DocumentData& doc, const std::string& path, std::string& error)
{
    MeasurementReport report = BuildMeasurementReport(doc.m_params, doc.m_bWeightFit,
                                                      doc.m_rayReadings, &doc.m_profileCompanion);
    // A store that cannot be asked leaves the verdict out; the report is written all the same.
    std::string note;
    AddStoredVerdict(report, doc.m_params, doc.m_bWeightFit, note);
    return RenderMeasurementReport(report, path, error);
}

} // namespace zel
