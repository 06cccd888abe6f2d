/*
 * Draws a trend chart of measured values in sequence and writes it as a picture. RenderTrendChart
 * passes the chart's size and a callback to WritePicture, which calls PaintTrend with a painter in
 * the chart's logical units. PaintTrend maps values to the panel with two small functions and
 * paints from back to front: background, grid, frame and labels, then the limit and mean lines,
 * then the points. The axis ranges and ticks come ready in the chart and are not computed here.
 */
#include "tools/plot/TrendPainter.h"
#include "tools/plot/PictureFile.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPolygonF>

#include <cmath>
#include <vector>

namespace zel {
namespace {

const QColor kValue(31, 90, 180);
const QColor kFailed(200, 40, 30);
const QColor kLimit(200, 40, 30);
const QColor kMean(30, 130, 60);
const QColor kGrid(220, 220, 220);

QString Text(const std::string& s)
{
    return QString::fromStdString(s);
}

// Five significant digits: 1.234567 becomes 1.2346, and 123456 becomes 1.2346e+05.
QString Number(double v)
{
    return QString::number(v, 'g', 5);
}

void PaintTrend(QPainter& painter, const TrendChart& chart)
{
    const double W = chart.width, H = chart.height;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRectF(0, 0, W, H), Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    painter.setFont(font);

    // The margins hold the text: 90 on the left for tick labels and the axis label, 190 on the
    // right for the line names, 54 above and 64 below. A 1000 × 700 chart leaves a panel of 720 ×
    // 582.
    const QRectF panel(90, 54, W - 90 - 190, H - 54 - 64);
    // Both axes need `hi` different from `lo`, as the span is the divisor. In a panel 720 wide, 5
    // on a range of 0 to 10 lands at 90 + 360 = 450.
    const auto X = [&](double v) {
        return panel.left() + (v - chart.x.lo) / (chart.x.hi - chart.x.lo) * panel.width();
    };
    // Subtracts from the bottom because the painter's y grows downwards: `lo` falls on the lower
    // edge and `hi` on the upper.
    const auto Y = [&](double v) {
        return panel.bottom() - (v - chart.y.lo) / (chart.y.hi - chart.y.lo) * panel.height();
    };

    QFont titleFont = font;
    titleFont.setPixelSize(17);
    titleFont.setBold(true);
    painter.setFont(titleFont);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(0, 12, W, 30), Qt::AlignCenter, Text(chart.title));
    painter.setFont(font);

    // Grid, frame and ticks.
    painter.setPen(QPen(kGrid, 1));
    for (const PlotTick& t : chart.y.ticks)
        painter.drawLine(QPointF(panel.left(), Y(t.value)), QPointF(panel.right(), Y(t.value)));
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(panel);
    for (const PlotTick& t : chart.y.ticks) {
        painter.drawLine(QPointF(panel.left() - 4, Y(t.value)), QPointF(panel.left(), Y(t.value)));
        painter.drawText(QRectF(panel.left() - 80, Y(t.value) - 10, 72, 20),
                         Qt::AlignRight | Qt::AlignVCenter, Text(t.label));
    }
    for (const PlotTick& t : chart.x.ticks) {
        painter.drawLine(QPointF(X(t.value), panel.bottom()),
                         QPointF(X(t.value), panel.bottom() + 4));
        painter.drawText(QRectF(X(t.value) - 50, panel.bottom() + 6, 100, 18),
                         Qt::AlignHCenter | Qt::AlignTop, Text(t.label));
    }
    painter.drawText(QRectF(panel.left(), panel.bottom() + 28, panel.width(), 20), Qt::AlignCenter,
                     Text(chart.xLabel));
    painter.save();
    // After the turn the text runs upwards, so the panel's height serves as the rectangle's width,
    // centred on the new origin.
    painter.translate(22, panel.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-panel.height() / 2, -10, panel.height(), 20), Qt::AlignCenter,
                     Text(chart.yLabel));
    painter.restore();

    // The horizontal lines, each named at the right edge: limits solid red, the mean solid
    // green, mean ± 3 s dashed green.
    struct Line {
        double value;
        QPen pen;
        QString name;
    };
    // A value that is not finite adds no line, so a chart may lack one or both limits.
    std::vector<Line> lines;
    if (std::isfinite(chart.limitMin))
        lines.push_back({chart.limitMin, QPen(kLimit, 2.0), "min " + Number(chart.limitMin)});
    if (std::isfinite(chart.limitMax))
        lines.push_back({chart.limitMax, QPen(kLimit, 2.0), "max " + Number(chart.limitMax)});
    if (std::isfinite(chart.mean))
        lines.push_back({chart.mean, QPen(kMean, 1.6), "mean " + Number(chart.mean)});
    // Relies on `mean` being finite whenever `s` is. A mean of 1.2 with an `s` of 0.05 gives lines
    // at 1.35 and 1.05.
    if (std::isfinite(chart.s)) {
        lines.push_back({chart.mean + 3 * chart.s, QPen(kMean, 1.4, Qt::DashLine),
                         "+3 s " + Number(chart.mean + 3 * chart.s)});
        lines.push_back({chart.mean - 3 * chart.s, QPen(kMean, 1.4, Qt::DashLine),
                         "−3 s " + Number(chart.mean - 3 * chart.s)});
    }
    for (const Line& l : lines) {
        painter.setPen(l.pen);
        painter.drawLine(QPointF(panel.left(), Y(l.value)), QPointF(panel.right(), Y(l.value)));
        painter.setPen(l.pen.color());
        painter.drawText(QRectF(panel.right() + 8, Y(l.value) - 10, 180, 20),
                         Qt::AlignLeft | Qt::AlignVCenter, l.name);
    }

    // The values joined in order, each with its ±σ bar; a failed measurement's point is red.
    painter.save();
    // The clip reaches 6 beyond the panel so that a marker of radius 4 on the edge stays whole,
    // while points far out of range are cut.
    painter.setClipRect(panel.adjusted(-6, -6, 6, 6));
    QPolygonF path;
    // The x position is the point's index from 0, so the chart's x range must count in indices
    // too.
    for (std::size_t i = 0; i < chart.points.size(); ++i)
        path << QPointF(X(static_cast<double>(i)), Y(chart.points[i].value));
    painter.setPen(QPen(kValue.lighter(140), 1.0));
    painter.drawPolyline(path);
    // `r` is both the marker's radius and half the width of a bar's caps. It drops to 2 from 201
    // points on, to limit overlap.
    const double r = chart.points.size() > 200 ? 2.0 : 4.0;
    for (std::size_t i = 0; i < chart.points.size(); ++i) {
        const TrendPoint& p = chart.points[i];
        const double x = X(static_cast<double>(i));
        const QColor colour = p.failed ? kFailed : kValue;
        // A sigma that is zero, negative or not finite draws no bar, but the point itself still
        // appears.
        if (std::isfinite(p.sigma) && p.sigma > 0) {
            painter.setPen(QPen(colour, 1.2));
            painter.drawLine(QPointF(x, Y(p.value - p.sigma)), QPointF(x, Y(p.value + p.sigma)));
            painter.drawLine(QPointF(x - r, Y(p.value - p.sigma)),
                             QPointF(x + r, Y(p.value - p.sigma)));
            painter.drawLine(QPointF(x - r, Y(p.value + p.sigma)),
                             QPointF(x + r, Y(p.value + p.sigma)));
        }
        painter.setPen(QPen(colour.darker(130), 1.0));
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(x, Y(p.value)), r, r);
    }
    painter.restore();
}

} // namespace

bool RenderTrendChart(const TrendChart& chart, const std::string& path, std::string& error)
{
    // The callback may hold `chart` by reference because WritePicture calls it before returning
    // and does not keep it.
    return WritePicture(
        path, {chart.width, chart.height, chart.dpi}, chart.title,
        [&chart](QPainter& painter) { PaintTrend(painter, chart); }, error);
}

} // namespace zel
