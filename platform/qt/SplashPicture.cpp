/*
 * Paints the splash picture from back to front into one QImage: background, axis, beam, lens,
 * waist marks, slit head, texts and frame. The order matters because the fills of the beam and the
 * lens are translucent and let what lies under them show through. The parts share one geometry,
 * with the axis at y = 170 and the waist at x = 250, so the marks agree with the envelope from
 * HalfWidth.
 */
#include "platform/qt/SplashPicture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace zel {

namespace {

// The beam's half width at x: an embedded-Gaussian envelope w0·sqrt(1 + ((x − xw)/zr)²).
double HalfWidth(double x, double waistX, double w0, double zr)
{
    // At the waist u is 0 and the result is w0. With the values used below, the lens at x = 95
    // gives u = −155/38 ≈ −4.08 and a half width of 6·√17.6 ≈ 25.2. zr must not be 0.
    const double u = (x - waistX) / zr;
    return w0 * std::sqrt(1.0 + u * u);
}

QFont Face(int pixels, int weight, bool italic = false)
{
    QFont f;
    f.setFamilies({"DejaVu Sans", "Liberation Sans"});
    // A size in pixels, not points, keeps the texts fitting their fixed boxes whatever the
    // screen's resolution.
    f.setPixelSize(pixels);
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setItalic(italic);
    return f;
}

} // namespace

QImage SplashPicture()
{
    QImage image(kSplashWidth, kSplashHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient sky(0, 0, 0, kSplashHeight);
    sky.setColorAt(0.0, QColor(14, 26, 48));
    sky.setColorAt(1.0, QColor(4, 8, 18));
    // The pixels of a new QImage are uninitialised, so this fill has to cover the whole picture
    // first.
    p.fillRect(image.rect(), sky);

    // The optical axis with the scan positions of a measurement.
    const double axisY = 170.0;
    p.setPen(QPen(QColor(70, 90, 120), 1.0, Qt::DashLine));
    p.drawLine(QPointF(20, axisY), QPointF(380, axisY));

    // The beam: collimated up to the lens, then focused to a waist and diverging again.
    const double lensX = 95.0;
    const double waistX = 250.0;
    const double w0 = 6.0;
    const double zr = 38.0;
    QPainterPath beam;
    const double inHalf = HalfWidth(lensX, waistX, w0, zr);
    beam.moveTo(20, axisY - inHalf);
    beam.lineTo(lensX, axisY - inHalf);
    // The upper edge runs left to right in steps of 2 (95 to 379) and the next loop returns along
    // the lower edge (380 to 96), so the path is one closed outline that can be filled.
    for (double x = lensX; x <= 380.0; x += 2.0) {
        beam.lineTo(x, axisY - HalfWidth(x, waistX, w0, zr));
    }
    for (double x = 380.0; x >= lensX; x -= 2.0) {
        beam.lineTo(x, axisY + HalfWidth(x, waistX, w0, zr));
    }
    beam.lineTo(20, axisY + inHalf);
    beam.closeSubpath();
    QLinearGradient glow(0, axisY - 40, 0, axisY + 40);
    glow.setColorAt(0.0, QColor(255, 60, 30, 40));
    glow.setColorAt(0.5, QColor(255, 90, 40, 190));
    glow.setColorAt(1.0, QColor(255, 60, 30, 40));
    p.setPen(QPen(QColor(255, 120, 70), 1.2));
    p.setBrush(glow);
    p.drawPath(beam);

    // The lens.
    QPainterPath lens;
    // A quadratic curve reaches half way to its control point, so offsets of 14 make the lens
    // bulge 7 pixels on each side.
    lens.moveTo(lensX, axisY - 46);
    lens.quadTo(lensX + 14, axisY, lensX, axisY + 46);
    lens.quadTo(lensX - 14, axisY, lensX, axisY - 46);
    p.setPen(QPen(QColor(170, 210, 255), 1.2));
    p.setBrush(QColor(120, 170, 230, 90));
    p.drawPath(lens);

    // The waist and the Rayleigh range around it.
    p.setPen(QPen(QColor(120, 255, 160), 1.0));
    p.drawLine(QPointF(waistX, axisY - 30), QPointF(waistX, axisY + 30));
    p.setPen(QPen(QColor(120, 255, 160), 1.0, Qt::DotLine));
    p.drawLine(QPointF(waistX - zr, axisY - 22), QPointF(waistX - zr, axisY + 22));
    p.drawLine(QPointF(waistX + zr, axisY - 22), QPointF(waistX + zr, axisY + 22));
    p.setFont(Face(10, 400));
    p.setPen(QColor(120, 255, 160));
    p.drawText(QRectF(waistX - 30, axisY + 32, 60, 14), Qt::AlignCenter, "2 zR");
    p.drawText(QRectF(waistX - 30, axisY - 46, 60, 14), Qt::AlignCenter, "d0");

    // The scanning slit head on its stage.
    p.setPen(QPen(QColor(200, 200, 210), 1.0));
    p.setBrush(QColor(60, 66, 80));
    p.drawRect(QRectF(322, axisY - 34, 14, 68));
    p.setBrush(QColor(30, 34, 44));
    p.drawRect(QRectF(300, axisY + 44, 60, 8));

    // The name and what it measures.
    p.setPen(QColor(235, 240, 250));
    p.setFont(Face(56, 700));
    p.drawText(QRectF(24, 14, 200, 64), Qt::AlignLeft | Qt::AlignVCenter, "Zel");
    p.setFont(Face(15, 400));
    p.setPen(QColor(190, 205, 230));
    p.drawText(QRectF(26, 78, 360, 20), Qt::AlignLeft | Qt::AlignVCenter, "Laser beam propagation");
    p.setFont(Face(12, 400, true));
    p.setPen(QColor(150, 170, 200));
    p.drawText(QRectF(26, 98, 360, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8(
                   "M\u00B2 \u00B7 waist \u00B7 divergence \u00B7 Rayleigh length, X and Y"));

    p.setFont(Face(10, 400));
    p.setPen(QColor(110, 125, 150));
    p.drawText(QRectF(0, kSplashHeight - 22, kSplashWidth - 12, 16),
               Qt::AlignRight | Qt::AlignVCenter, "Starting\u2026");
    p.setPen(QPen(QColor(60, 80, 110), 1.0));
    p.setBrush(Qt::NoBrush);
    // The half-pixel offset centres the one-pixel pen on the outermost pixels, so the antialiased
    // frame stays sharp.
    p.drawRect(QRectF(0.5, 0.5, kSplashWidth - 1.0, kSplashHeight - 1.0));
    p.end();
    return image;
}

} // namespace zel
