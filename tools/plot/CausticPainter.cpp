/*
 * Lays out and paints the caustic plot: title, verdicts, a main panel with widths and fits, a
 * residual strip below it and a legend at the side. SaveCausticPlot builds the plot from a
 * document, RenderCausticPlot hands a paint callback to the picture writer, and PaintCausticPlot
 * picks the scale before PaintOnCanvas draws in logical pixels. Later drawing covers earlier
 * drawing, so the order of steps matters: zones, then grid, then curves and points. Many helpers
 * draw with whatever pen and brush the painter holds, so these are set before each use.
 */
#include "tools/plot/CausticPainter.h"
#include "tools/plot/CausticPaint.h"
#include "tools/plot/PictureFile.h"

#include "platform/archive/WholeFile.h"
#include "record/DocumentData.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPolygonF>
#include <QSvgGenerator>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>

namespace zel {

namespace {

// Indexed by a series' axis, which therefore has to be 0 or 1.
const QColor kSeriesColour[2] = {QColor(31, 90, 180), QColor(200, 50, 40)};
// The fourth number is the alpha out of 255; the zones are faint tints, and where two overlap both
// remain visible.
const QColor kWithinZone(60, 170, 80, 45);
const QColor kBeyondZone(240, 150, 30, 40);
const QColor kGrid(220, 220, 220);

// fromStdString reads the bytes as UTF-8, so labels with characters beyond ASCII have to arrive in
// that encoding.
QString Text(const std::string& s)
{
    return QString::fromStdString(s);
}

// Maps plot values to the rectangle of one panel.
struct Panel {
    QRectF rect;
    // Both ranges are borrowed from the plot, which must outlive the panel. Their hi and lo must
    // differ, because X and Y divide by the difference.
    const PlotRange* x;
    const PlotRange* y;
    // Linear map: with a range of 0 to 200 on a panel that starts at 90 and is 400 wide, the value
    // 50 lands at 90 + 0.25 * 400 = 190.
    double X(double v) const { return rect.left() + (v - x->lo) / (x->hi - x->lo) * rect.width(); }
    double Y(double v) const
    {
        // Painter coordinates grow downwards, so larger values are subtracted from the bottom
        // edge.
        return rect.bottom() - (v - y->lo) / (y->hi - y->lo) * rect.height();
    }
    QPointF At(const PlotPoint& p) const { return {X(p.x), Y(p.y)}; }
};

// The run's widths are filled points on a solid fit; the second moments of the kept profiles
// hollow points on a dash-dotted one.
QBrush PointBrush(const QColor& colour, bool secondMoment)
{
    // Hollow points are filled with white rather than left unfilled, so the fit line does not show
    // through them.
    return secondMoment ? QBrush(Qt::white) : QBrush(colour.lighter(150));
}

QPen FitPen(const QColor& colour, bool secondMoment)
{
    return secondMoment ? QPen(colour.darker(120), 1.6, Qt::DashDotLine) : QPen(colour, 2.0);
}

// Circles for axis 0 and squares for the other, both 9 pixels across, so the axes can be told
// apart without colour. Pen and brush are the caller's.
void Marker(QPainter& painter, int axis, QPointF at)
{
    const double r = 4.5;
    if (axis == 0)
        painter.drawEllipse(at, r, r);
    else
        painter.drawRect(QRectF(at.x() - r, at.y() - r, 2 * r, 2 * r));
}

// Draws the grid first and the black frame over its ends. `xLabels` is false for the main panel,
// since the strip below shares its x range and carries the labels for both.
void DrawFrameAndGrid(QPainter& painter, const Panel& panel, bool xLabels)
{
    painter.setPen(QPen(kGrid, 1));
    for (const PlotTick& t : panel.y->ticks)
        painter.drawLine(QPointF(panel.rect.left(), panel.Y(t.value)),
                         QPointF(panel.rect.right(), panel.Y(t.value)));
    for (const PlotTick& t : panel.x->ticks)
        painter.drawLine(QPointF(panel.X(t.value), panel.rect.top()),
                         QPointF(panel.X(t.value), panel.rect.bottom()));
    painter.setPen(QPen(Qt::black, 1));
    // Without this the frame's rectangle would be filled with the tint left over from the last
    // zone.
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(panel.rect);
    const QFontMetricsF metrics(painter.font());
    for (const PlotTick& t : panel.y->ticks) {
        const QString label = Text(t.label);
        painter.drawLine(QPointF(panel.rect.left() - 4, panel.Y(t.value)),
                         QPointF(panel.rect.left(), panel.Y(t.value)));
        // The box ends 8 pixels left of the panel (-70 + 62), which keeps right-aligned labels
        // clear of the 4 pixel tick marks.
        painter.drawText(QRectF(panel.rect.left() - 70, panel.Y(t.value) - 10, 62, 20),
                         Qt::AlignRight | Qt::AlignVCenter, label);
    }
    if (!xLabels)
        return;
    for (const PlotTick& t : panel.x->ticks) {
        painter.drawLine(QPointF(panel.X(t.value), panel.rect.bottom()),
                         QPointF(panel.X(t.value), panel.rect.bottom() + 4));
        painter.drawText(QRectF(panel.X(t.value) - 40, panel.rect.bottom() + 6, 80, 18),
                         Qt::AlignHCenter | Qt::AlignTop, Text(t.label));
    }
}

// Text along the left edge, centred on `centreY`, made smaller when it is longer than `length`.
void DrawVerticalLabel(QPainter& painter, const QString& text, double x, double centreY,
                       double length)
{
    painter.save();
    QFont font = painter.font();
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    // Shrinks in proportion: a 13 pixel font with 260 pixels of text and room for 200 becomes 10.
    // Below 7 it stops shrinking. The font must have been set in pixels, since pixelSize() is -1
    // for one set in points.
    if (width > length && width > 0)
        font.setPixelSize(std::max(7, static_cast<int>(font.pixelSize() * length / width)));
    painter.setFont(font);
    // The origin moves to the label's centre before the turn, so a box centred on zero stays
    // centred on (x, centreY). After -90 degrees its width runs up the page and the text reads
    // from bottom to top.
    painter.translate(x, centreY);
    painter.rotate(-90);
    painter.drawText(QRectF(-length / 2, -10, length, 20), Qt::AlignCenter, text);
    painter.restore();
}

// Paints on a W × H canvas of logical pixels.
void PaintOnCanvas(QPainter& painter, const CausticPlot& plot, double W, double H)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRectF(0, 0, W, H), Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels follows the painter's scale like the rest of the layout, whereas one in
    // points would depend on the device's resolution.
    font.setPixelSize(13);
    painter.setFont(font);

    // The legend's entries first: its width sets the room the panels leave for it on the right,
    // outside the data.
    struct Entry {
        // Draws the entry's sample centred on the given point, and sets its own pen and brush.
        std::function<void(QPointF)> symbol;
        QString text;
    };
    std::vector<Entry> entries;
    for (const CausticSeries& s : plot.series) {
        const QColor colour = kSeriesColour[s.axis];
        const int axis = s.axis;
        const bool moments = s.secondMoment;
        // Colour, axis and flag are captured by value because the symbol runs after this loop,
        // when the locals no longer exist; only the painter is held by reference.
        entries.push_back({[&painter, colour, axis, moments](QPointF at) {
                               painter.setPen(QPen(colour.darker(130), 1.2));
                               painter.setBrush(PointBrush(colour, moments));
                               Marker(painter, axis, at);
                           },
                           Text(s.measuredLegend)});
        entries.push_back({[&painter, colour, moments](QPointF at) {
                               painter.setPen(FitPen(colour, moments));
                               painter.drawLine(at - QPointF(10, 0), at + QPointF(10, 0));
                           },
                           Text(s.fitLegend)});
    }
    entries.push_back({[&painter](QPointF at) {
                           painter.setPen(QPen(Qt::black, 1.2, Qt::DashLine));
                           painter.drawLine(at - QPointF(0, 7), at + QPointF(0, 7));
                       },
                       QStringLiteral("waist (dashed), ±zR' (dotted)")});
    entries.push_back({[&painter](QPointF at) {
                           painter.setPen(Qt::NoPen);
                           painter.setBrush(kWithinZone);
                           painter.drawRect(QRectF(at.x() - 10, at.y() - 6, 20, 12));
                       },
                       QStringLiteral("within zR'")});
    entries.push_back({[&painter](QPointF at) {
                           painter.setPen(Qt::NoPen);
                           painter.setBrush(kBeyondZone);
                           painter.drawRect(QRectF(at.x() - 10, at.y() - 6, 20, 12));
                       },
                       QStringLiteral("beyond 2·zR'")});
    const QFontMetricsF metrics(font);
    double textWidth = 0;
    for (const Entry& e : entries)
        textWidth = std::max(textWidth, metrics.horizontalAdvance(e.text));
    const double lineHeight = 20;
    // The text starts 32 pixels into the box, which leaves 10 at its right.
    const double boxWidth = textWidth + 42;
    const double boxHeight = lineHeight * static_cast<double>(entries.size()) + 8;

    // Title, then one verdict line per axis, then the panels.
    const double verdictHeight = 17;
    // Two verdicts give 44 + 34 + 8 = 86.
    const double top = 44 + verdictHeight * static_cast<double>(plot.verdicts.size()) + 8;
    // Takes off the 20 pixel gap between the panels and 52 below the strip for tick labels and
    // axis title. With H = 400 and top = 86 that leaves 242, shared 78 to 22. The floor of 40
    // keeps the heights positive.
    const double room = std::max(H - top - 20 - 52, 40.0);
    // 90 pixels on the left hold the tick labels and the vertical titles, 16 separate the panels
    // from the legend and 24 stay free at the right edge.
    const double panelWidth = std::max(W - 90 - 24 - boxWidth - 16, 120.0);
    const Panel main{QRectF(90, top, panelWidth, room * 0.78), &plot.x, &plot.y};
    // Same left edge, width and x range as the main panel, so a residual stands directly below its
    // point.
    const Panel strip{QRectF(90, main.rect.bottom() + 20, panelWidth, room * 0.22), &plot.x,
                      &plot.residual};

    QFont titleFont = font;
    titleFont.setPixelSize(17);
    titleFont.setBold(true);
    painter.setFont(titleFont);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(0, 10, W, 30), Qt::AlignCenter, Text(plot.title));
    painter.setFont(font);
    for (std::size_t i = 0; i < plot.verdicts.size(); ++i) {
        // The colour depends on the wording of the verdict: it is green only with "meets ISO
        // 11146" in it and no "does not meet". Changing those phrases where the verdicts are
        // written means changing them here.
        const bool failing = plot.verdicts[i].find("meets ISO 11146") == std::string::npos ||
                             plot.verdicts[i].find("does not meet") != std::string::npos;
        painter.setPen(failing ? QColor(170, 40, 30) : QColor(30, 110, 50));
        painter.drawText(QRectF(0, 44 + verdictHeight * static_cast<double>(i), W, verdictHeight),
                         Qt::AlignCenter, Text(plot.verdicts[i]));
    }
    painter.setPen(Qt::black);

    // The ISO zones first, under everything, on both panels.
    painter.setPen(Qt::NoPen);
    // No clip is set yet, so the zone limits are expected to lie within the x range already.
    for (const PlotZone& z : plot.zones) {
        painter.setBrush(z.within ? kWithinZone : kBeyondZone);
        for (const Panel* p : {&main, &strip})
            painter.drawRect(
                QRectF(QPointF(p->X(z.lo), p->rect.top()), QPointF(p->X(z.hi), p->rect.bottom())));
    }
    DrawFrameAndGrid(painter, main, false);
    DrawFrameAndGrid(painter, strip, true);

    painter.save();
    // Keeps fit curves and waist lines that leave the ranges from running over labels and legend.
    // The restore after the loop lifts the clip, which would otherwise hide the strip.
    painter.setClipRect(main.rect);
    for (const CausticSeries& s : plot.series) {
        const QColor colour = kSeriesColour[s.axis];
        // Second-moment series get no such lines, which keeps the markers to those of the run's
        // own fit.
        if (s.fitted && !s.secondMoment) {
            // The waist (dashed) and ±zR' (dotted).
            painter.setPen(QPen(colour, 1.2, Qt::DashLine));
            painter.drawLine(QPointF(main.X(s.waistStage), main.rect.top()),
                             QPointF(main.X(s.waistStage), main.rect.bottom()));
            painter.setPen(QPen(colour, 1.0, Qt::DotLine));
            // A waist at 100 with zR' of 30 gives dotted lines at 70 and 130.
            for (const double e : {s.waistStage - s.rayleigh, s.waistStage + s.rayleigh})
                painter.drawLine(QPointF(main.X(e), main.rect.top()),
                                 QPointF(main.X(e), main.rect.bottom()));
        }
        if (s.fitted) {
            QPolygonF line;
            for (const PlotPoint& p : s.fit)
                line << main.At(p);
            painter.setPen(FitPen(colour, s.secondMoment));
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(line);
        }
        // The points come after the fit so that they lie on top of the line.
        painter.setPen(QPen(colour.darker(130), 1.2));
        painter.setBrush(PointBrush(colour, s.secondMoment));
        for (const PlotPoint& p : s.measured)
            Marker(painter, s.axis, main.At(p));
        // A point where the beam fills the head's window gets a red ring: its width reads low.
        painter.setPen(QPen(QColor(200, 0, 0), 1.6));
        painter.setBrush(Qt::NoBrush);
        // `wide` may be shorter than `measured`; points without a flag simply get no ring. The
        // ring's radius of 8 clears the marker inside it.
        for (std::size_t i = 0; i < s.measured.size() && i < s.wide.size(); ++i)
            if (s.wide[i])
                painter.drawEllipse(main.At(s.measured[i]), 8.0, 8.0);
    }
    painter.restore();

    // The residual strip: the zero line and each axis's residuals.
    painter.save();
    painter.setClipRect(strip.rect);
    painter.setPen(QPen(Qt::gray, 1));
    // Shows only if the residual range includes 0, because the clip cuts off anything outside the
    // strip.
    painter.drawLine(QPointF(strip.rect.left(), strip.Y(0)),
                     QPointF(strip.rect.right(), strip.Y(0)));
    for (const CausticSeries& s : plot.series) {
        const QColor colour = kSeriesColour[s.axis];
        painter.setPen(QPen(colour, 1.0));
        painter.setBrush(PointBrush(colour, s.secondMoment));
        for (const PlotPoint& p : s.residuals) {
            // A stem from the zero line to the residual, with the marker drawn over its end.
            painter.drawLine(QPointF(strip.X(p.x), strip.Y(0)), strip.At(p));
            Marker(painter, s.axis, strip.At(p));
        }
    }
    painter.restore();

    painter.setPen(Qt::black);
    // Starts 26 pixels down because the tick labels take up the space from 6 to 24 below the
    // strip.
    painter.drawText(QRectF(0, strip.rect.bottom() + 26, strip.rect.right() + 60, 20),
                     Qt::AlignCenter, Text(plot.xLabel));
    DrawVerticalLabel(painter, Text(plot.yLabel), 22, main.rect.center().y(), main.rect.height());
    // The strip is low, so its label may extend 8 pixels past each end before it is made smaller.
    DrawVerticalLabel(painter, Text(plot.residualLabel), 22, strip.rect.center().y(),
                      strip.rect.height() + 16);

    // The legend beside the panels, outside the data.
    const QRectF box(main.rect.right() + 16, main.rect.top(), boxWidth, boxHeight);
    painter.setPen(QPen(QColor(160, 160, 160), 1));
    painter.setBrush(QColor(255, 255, 255, 225));
    painter.drawRect(box);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Centre of row i: the first lies 14 pixels below the box's top, the third 54.
        const double y = box.top() + 4 + lineHeight * (static_cast<double>(i) + 0.5);
        entries[i].symbol(QPointF(box.left() + 16, y));
        // The symbol has just left its own pen behind, and text is drawn with the current pen: it
        // would take the series' colour, or vanish after a symbol that uses no pen.
        painter.setPen(Qt::black);
        painter.drawText(QRectF(box.left() + 32, y - 10, textWidth + 8, 20),
                         Qt::AlignLeft | Qt::AlignVCenter, entries[i].text);
    }
}

} // namespace

void PaintCausticPlot(QPainter& painter, const CausticPlot& plot)
{
    // A figure smaller than the layout needs (a paper's single column) is drawn on a larger
    // canvas scaled down to it, text and all, rather than with its panels squeezed to nothing.
    constexpr double kSmallestWidth = 560.0, kSmallestHeight = 400.0;
    // A plot of 280 × 300 gives min(1, 0.5, 0.75) = 0.5 and is laid out on 560 × 600. The 1.0 in
    // the list keeps larger plots from being magnified; they get more room instead. Width and
    // height must be positive, as the canvas size is divided by the result.
    const double scale =
        std::min({1.0, plot.width / kSmallestWidth, plot.height / kSmallestHeight});
    // Restores the caller's transform, pen and font afterwards, so more can be painted with the
    // same painter.
    painter.save();
    painter.scale(scale, scale);
    PaintOnCanvas(painter, plot, plot.width / scale, plot.height / scale);
    painter.restore();
}

// Leaves the file to WritePicture and passes its result and `error` straight on. The callback
// holds the plot by reference, so the plot must exist for as long as painting can happen.
bool RenderCausticPlot(const CausticPlot& plot, const std::string& path, std::string& error)
{
    return WritePicture(
        path, {plot.width, plot.height, plot.dpi}, plot.title,
        [&plot](QPainter& painter) { PaintCausticPlot(painter, plot); }, error);
}

bool SaveCausticPlot(const DocumentData& doc, const std::string& path, std::string& error)
{
    return RenderCausticPlot(BuildCausticPlot(doc.m_params, doc.m_bWeightFit, true, true), path,
                             error);
}

} // namespace zel
