/*
 * Draws pictures into off-screen images and shows them on attached widgets. BeginSurface resets
 * the drawing state and opens an image, the drawing calls map logical coordinates to device pixels
 * and paint into it, and EndSurface makes it the area's shown picture and schedules a repaint. The
 * event filter later copies that picture to the widget when Qt paints it. One surface is open at a
 * time, and pen, font, mapping and colours are shared state that lasts until the surface ends.
 */
#include "platform/qt/QtCanvas.h"

#include "platform/canvas/SymbolFont.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QPalette>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zel {

namespace {

QColor ToQt(Colour c)
{
    return QColor(c.r, c.g, c.b);
}

bool SameFace(const std::string& a, const char* b)
{
    return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// The font a surface draws with before one is selected: the dialogs' usual face and size.
constexpr int kDefaultFontPixels = 13;
constexpr int kSansSerifSmallestPixels = 11;

// Whole milliseconds per screen frame, rounded down: 60 Hz gives floor(16.67) = 16. With no
// screen, or a rate outside 20 to 500 Hz, 16 is used, which also keeps the division away from
// zero.
int RefreshIntervalMs()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double hz = screen != nullptr ? screen->refreshRate() : 0.0;
    return hz >= 20.0 && hz <= 500.0 ? static_cast<int>(std::floor(1000.0 / hz)) : 16;
}

} // namespace

QtCanvas::QtCanvas()
{
    m_repaintMs = RefreshIntervalMs();
    m_repaintTimer.setSingleShot(true);
    QObject::connect(&m_repaintTimer, &QTimer::timeout, this, [this] { FlushRepaints(); });
    // Started here so that elapsed() has a valid starting point when the first picture is
    // scheduled.
    m_sinceRepaint.start();
    ResetState();
}

QtCanvas::~QtCanvas()
{
    // A QPainter must finish before the image it paints on is destroyed, so a surface still open
    // at this point is closed first.
    if (m_painter.isActive()) {
        m_painter.end();
    }
    for (auto& [id, area] : m_areas) {
        if (area.widget) {
            area.widget->removeEventFilter(this);
        }
    }
}

// Families in order of preference: Qt takes the next one when the first is not installed. Faces
// are compared without regard to case, and an empty face gets the same list as the dialogs' sans
// serif.
QStringList QtCanvas::FamiliesFor(const std::string& face)
{
    if (face.empty() || SameFace(face, "MS Sans Serif") || SameFace(face, "MS Shell Dlg") ||
        SameFace(face, kSymbolFace)) {
        return {"DejaVu Sans", "Liberation Sans"};
    }
    if (SameFace(face, "Arial") || SameFace(face, "Helvetica")) {
        return {"Liberation Sans", "DejaVu Sans"};
    }
    if (SameFace(face, "Times New Roman")) {
        return {"Liberation Serif", "DejaVu Serif"};
    }
    if (SameFace(face, "Courier New") || SameFace(face, "Courier")) {
        return {"Liberation Mono", "DejaVu Sans Mono"};
    }
    return {QString::fromStdString(face), "DejaVu Sans"};
}

// Replaces the widget of an area and keeps the area's pictures; null detaches. The old widget
// loses the filter first, otherwise its paint events would still arrive here.
void QtCanvas::AttachArea(int id, QWidget* widget)
{
    Area& area = m_areas[id];
    if (area.widget) {
        area.widget->removeEventFilter(this);
    }
    area.widget = widget;
    if (widget != nullptr) {
        widget->installEventFilter(this);
        widget->setAttribute(Qt::WA_OpaquePaintEvent);
    }
}

QImage QtCanvas::ShownImage(int id) const
{
    const auto it = m_areas.find(id);
    return it == m_areas.end() ? QImage() : it->second.shown;
}

// An attached widget's content size, without its frame, takes precedence over a size stored in
// m_sizes. An id known to neither gets a default Size.
Size QtCanvas::AreaSize(int id) const
{
    if (const auto it = m_areas.find(id); it != m_areas.end() && it->second.widget) {
        const QSize s = it->second.widget->contentsRect().size();
        return Size{s.width(), s.height()};
    }
    const auto it = m_sizes.find(id);
    return it == m_sizes.end() ? Size{} : it->second;
}

Colour QtCanvas::ButtonFaceColour() const
{
    const QColor c = QApplication::palette().color(QPalette::Button);
    return Rgb(static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
               static_cast<std::uint8_t>(c.blue()));
}

// Touches the stored state but not the painter's pen, which is why BeginSurface calls ApplyPen
// once its painter is running. The default font is built on the first call and reused, since this
// runs at both ends of a surface.
void QtCanvas::ResetState()
{
    m_mapping = Mapping{};
    m_pen = Pen{};
    m_brush = Brush{};
    m_fontDescription = FontDescription{};
    if (!m_defaultFontReady) {
        m_defaultFont.setFamilies(FamiliesFor(""));
        m_defaultFont.setPixelSize(kDefaultFontPixels);
        m_defaultFontReady = true;
    }
    UseFont(m_defaultFont);
    m_textAlign = TA_LEFT | TA_TOP;
    m_textColour = kBlack;
    m_backgroundColour = kWhite;
    m_backgroundMode = BackgroundMode::Opaque;
    m_current = QPoint();
}

void QtCanvas::BeginSurface(int id, Size size)
{
    // A surface left open is finished and shown before the next one starts. The id -1 stands for
    // "none open" and therefore cannot name an area.
    if (m_openId != -1) {
        EndSurface();
    }
    ResetState();
    m_openId = id;
    const QSize pixels(std::max(size.cx, 0), std::max(size.cy, 0));
    Area& area = m_areas[id];
    // The spare image is reused when its size matches exactly, which saves an allocation per
    // picture. It still holds an older picture; Prepare deals with that before anything is drawn.
    if (!area.spare.isNull() && area.spare.size() == pixels) {
        m_surface = std::exchange(area.spare, QImage());
    } else {
        area.spare = QImage();
        m_surface = QImage(pixels, QImage::Format_RGB32);
    }
    m_prepared = false;
    if (m_surface.isNull()) {
        return; // an area without pixels: the calls until EndSurface draw nothing
    }
    // Taken before the painter starts, so that a picture still shared elsewhere is copied now.
    m_pixels = reinterpret_cast<std::uint32_t*>(m_surface.bits());
    // The stride counts pixels, not bytes, because m_pixels is indexed in 32-bit units: an image
    // 100 pixels wide has 400 bytes per line and a stride of 100.
    m_stride = m_surface.bytesPerLine() / 4;
    m_painter.begin(&m_surface);
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setRenderHint(QPainter::TextAntialiasing, true);
    ApplyPen();
}

// Clears the surface at most once, just before the first drawing. When that drawing is a fill
// covering the whole surface, clearing would be wasted: on a 200 × 100 surface a first FillRect
// over all of it skips the black fill. Operations that leave pixels untouched must pass null, or
// the reused image's old contents would show through.
void QtCanvas::Prepare(const QRect* covering)
{
    if (m_prepared || !Drawing()) {
        return;
    }
    m_prepared = true;
    if (covering == nullptr || !covering->contains(m_surface.rect())) {
        m_surface.fill(0xFF000000u); // a new bitmap of the platform starts black
    }
}

void QtCanvas::EndSurface()
{
    if (m_openId == -1) {
        return;
    }
    // A surface on which nothing was drawn is still cleared here, so it comes out black rather
    // than with the contents of the reused image.
    Prepare();
    if (m_painter.isActive()) {
        m_painter.end();
    }
    m_pixels = nullptr;
    Area& area = m_areas[m_openId];
    // Rotates the two images: the finished surface becomes the shown one, and the one shown until
    // now becomes the spare for the next BeginSurface. The painter has to be ended before the
    // image is moved away from m_surface.
    area.spare = std::exchange(area.shown, std::exchange(m_surface, QImage()));
    ScheduleRepaint(m_openId);
    m_openId = -1;
    ResetState();
}

// Limits repaints to one per interval. With a 16 ms interval and 5 ms since the last flush, the
// timer is started for the remaining 11 ms, and areas finished meanwhile just join m_dirty. After
// a longer pause the flush happens at once.
void QtCanvas::ScheduleRepaint(int id)
{
    const auto it = m_areas.find(id);
    if (it == m_areas.end() || !it->second.widget) {
        return;
    }
    m_dirty.insert(id);
    if (m_repaintTimer.isActive()) {
        return;
    }
    const qint64 since = m_sinceRepaint.elapsed();
    if (m_repaintMs <= 0 || since >= m_repaintMs) {
        FlushRepaints();
    } else {
        m_repaintTimer.start(static_cast<int>(m_repaintMs - since));
    }
}

void QtCanvas::FlushRepaints()
{
    // A flush can also come straight from ScheduleRepaint; stopping the timer and restarting the
    // clock below make both paths begin a fresh interval.
    m_repaintTimer.stop();
    for (int id : m_dirty) {
        if (const auto it = m_areas.find(id); it != m_areas.end() && it->second.widget) {
            it->second.widget->update();
        }
    }
    m_dirty.clear();
    m_sinceRepaint.restart();
}

bool QtCanvas::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        for (const auto& [id, area] : m_areas) {
            if (area.widget == watched && !area.shown.isNull()) {
                // The painter lives in this inner scope so that it has ended before the widget's
                // own paint handler opens another on the same widget.
                QPainter painter(area.widget);
                painter.drawImage(area.widget->contentsRect().topLeft(), area.shown);
                break;
            }
        }
    }
    return QObject::eventFilter(watched, event); // the widget still paints its own frame
}

// Maps both corners and then sorts them, so a mapping with a flipped axis still yields a box of
// non-negative size. Right and bottom are exclusive: device columns 10 to 30 give a width of 20,
// covering 10 to 29.
QRect QtCanvas::DeviceBox(int left, int top, int right, int bottom) const
{
    const Point a = m_mapping.ToDevice(Point{left, top});
    const Point b = m_mapping.ToDevice(Point{right, bottom});
    const int l = std::min(a.x, b.x);
    const int t = std::min(a.y, b.y);
    return QRect(l, t, std::max(a.x, b.x) - l, std::max(a.y, b.y) - t);
}

void QtCanvas::ApplyPen()
{
    if (!Drawing()) {
        return;
    }
    // Cleared before the early return for a null pen, so the flag never survives from the pen
    // selected before.
    m_thinPen = false;
    if (m_pen.style == PenStyle::Null) {
        m_painter.setPen(Qt::NoPen);
        return;
    }
    QPen pen(ToQt(m_pen.colour));
    // Width 0 is one pixel whatever the mapping; a wider pen scales with the horizontal axis.
    const int pixels =
        m_pen.width <= 0
            ? 0
            : std::max(1, static_cast<int>(std::lround(m_mapping.LengthToDeviceX(m_pen.width))));
    // Anything that comes to one pixel is passed as width 0, Qt's one-pixel pen. Being cosmetic,
    // the pen is not scaled again by the painter; the mapping has already been applied above.
    pen.setWidth(pixels <= 1 ? 0 : pixels);
    pen.setCosmetic(true);
    switch (m_pen.style) {
    case PenStyle::Dash:
        pen.setStyle(Qt::DashLine);
        break;
    case PenStyle::Dot:
        pen.setStyle(Qt::DotLine);
        break;
    case PenStyle::DashDot:
        pen.setStyle(Qt::DashDotLine);
        break;
    default:
        pen.setStyle(Qt::SolidLine);
        break;
    }
    // Thin lines leave out their last pixel, as the platform's do; wide ones end round.
    pen.setCapStyle(pixels <= 1 ? Qt::FlatCap : Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    m_painter.setPen(pen);
    // One-pixel solid lines are written by ThinLine directly into the image; dashed, dotted and
    // wide ones stay with QPainter. The colour is packed to match the surface's RGB32 format: red
    // 255, green 128, blue 0 becomes 0xFFFF8000.
    m_thinPen = pixels <= 1 && m_pen.style == PenStyle::Solid;
    m_penPixel = 0xFF000000u | (std::uint32_t(m_pen.colour.r) << 16) |
                 (std::uint32_t(m_pen.colour.g) << 8) | m_pen.colour.b;
}

Pen QtCanvas::SelectPen(const Pen& pen)
{
    Pen old = std::exchange(m_pen, pen);
    ApplyPen();
    return old;
}

// Nothing is passed to the painter here, because Rectangle and Ellipse read m_brush at the moment
// they fill.
Brush QtCanvas::SelectBrush(const Brush& brush)
{
    return std::exchange(m_brush, brush);
}

FontDescription QtCanvas::SelectFont(const FontDescription& font)
{
    FontDescription old = std::exchange(m_fontDescription, font);
    QFont f;
    f.setFamilies(FamiliesFor(font.face));
    f.setItalic(font.italic);
    // A weight of zero or less leaves Qt's default; others are clamped to the range QFont accepts.
    if (font.weight > 0) {
        f.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight, 1, 1000)));
    }
    // The height is taken in the logical units of the mapping in force now.
    const double devicePixels = m_mapping.LengthToDeviceY(font.height);
    // A height of zero, or one that maps to less than half a pixel, falls back to the default 13
    // pixels.
    if (font.height == 0 || devicePixels < 0.5) {
        f.setPixelSize(kDefaultFontPixels);
    } else if (font.height < 0) {
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(devicePixels))));
    } else {
        // A positive height is the cell (ascent and descent); find the em that fills it.
        f.setPixelSize(100);
        // Measures the font at 100 pixels and scales by proportion. If the cell is 116 pixels
        // there and 29 are wanted, the em is 29 · 100 / 116 = 25.
        const QFontMetricsF metrics(f);
        const double cell = metrics.ascent() + metrics.descent();
        const double em = cell > 0.0 ? devicePixels * 100.0 / cell : devicePixels;
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(em))));
    }
    // "MS Sans Serif" is a bitmap face whose smallest size has 11-pixel characters; the
    // platform's font mapper gives that size to every smaller request (the profile labels,
    // whose height is taken in the profile's logical units, are such a request).
    if (SameFace(font.face, "MS Sans Serif") && f.pixelSize() < kSansSerifSmallestPixels) {
        f.setPixelSize(kSansSerifSmallestPixels);
    }
    UseFont(f);
    return old;
}

unsigned QtCanvas::SetTextAlign(unsigned flags)
{
    return std::exchange(m_textAlign, flags);
}

Colour QtCanvas::SetTextColour(Colour colour)
{
    return std::exchange(m_textColour, colour);
}

Colour QtCanvas::SetBackgroundColour(Colour colour)
{
    return std::exchange(m_backgroundColour, colour);
}

BackgroundMode QtCanvas::SetBackgroundMode(BackgroundMode mode)
{
    return std::exchange(m_backgroundMode, mode);
}

void QtCanvas::FillRect(const Rect& rect, Colour colour)
{
    if (!Drawing()) {
        return;
    }
    const QRect box = DeviceBox(rect.left, rect.top, rect.right, rect.bottom);
    Prepare(&box);
    m_painter.fillRect(box, ToQt(colour));
}

// The position is kept in device pixels, so a mapping changed before the next LineTo does not move
// the line's start.
void QtCanvas::MoveTo(int x, int y)
{
    const Point p = m_mapping.ToDevice(Point{x, y});
    m_current = QPoint(p.x, p.y);
}

void QtCanvas::LineTo(int x, int y)
{
    const Point p = m_mapping.ToDevice(Point{x, y});
    const QPoint to(p.x, p.y);
    if (Drawing() && m_pen.style != PenStyle::Null) {
        Prepare();
        if (m_thinPen) {
            ThinLine(m_current, to);
        } else {
            m_painter.drawLine(m_current, to);
        }
    }
    // Moves on even when nothing was drawn, for instance with a null pen, so that a following
    // LineTo starts at the right place.
    m_current = to;
}

void QtCanvas::ThinLine(QPoint from, QPoint to)
{
    // Along the longer axis one pixel per step, the other coordinate rounded to the nearest
    // pixel; the steps outside the surface are skipped without being walked.
    const qint64 dx = qint64(to.x()) - from.x();
    const qint64 dy = qint64(to.y()) - from.y();
    const int w = m_surface.width();
    const int h = m_surface.height();
    const bool alongX = std::llabs(dx) >= std::llabs(dy);
    const qint64 steps = alongX ? std::llabs(dx) : std::llabs(dy);
    if (steps == 0) {
        return; // a line of no length draws nothing
    }
    const qint64 major0 = alongX ? from.x() : from.y();
    const qint64 minor0 = alongX ? from.y() : from.x();
    const qint64 majorDir = (alongX ? dx : dy) > 0 ? 1 : -1;
    const qint64 minorDelta = alongX ? dy : dx;
    const qint64 majorLimit = alongX ? w : h;
    const qint64 minorLimit = alongX ? h : w;
    // Steps k = 0 … steps − 1 whose major coordinate lies on the surface.
    qint64 first = 0;
    qint64 last = steps - 1;
    if (majorDir > 0) {
        // Example: from x = −5 to x = 10 on a surface 8 pixels wide there are 15 steps. first
        // becomes 5 and last becomes min(14, 8 − 1 + 5) = 12, which covers exactly columns 0 to 7.
        first = std::max<qint64>(first, -major0);
        last = std::min<qint64>(last, majorLimit - 1 - major0);
    } else {
        first = std::max<qint64>(first, major0 - (majorLimit - 1));
        last = std::min<qint64>(last, major0);
    }
    for (qint64 k = first; k <= last; ++k) {
        // minor = minor0 + round(k · minorDelta / steps), halves rounded up.
        const qint64 num = 2 * k * minorDelta + steps;
        // C++ division truncates towards zero, so a negative numerator needs its own form to round
        // down. With 4 steps and a minor delta of −2, k = 2 gives num = −4: truncation would yield
        // 0, while this yields the exact offset of −1.
        const qint64 q = num >= 0 ? num / (2 * steps) : -((-num + 2 * steps - 1) / (2 * steps));
        const qint64 minor = minor0 + q;
        // The clipping above covers the major axis alone. This check guards the raw write below,
        // which has no painter to clip it.
        if (minor < 0 || minor >= minorLimit) {
            continue;
        }
        const qint64 major = major0 + majorDir * k;
        const qint64 x = alongX ? major : minor;
        const qint64 y = alongX ? minor : major;
        m_pixels[y * m_stride + x] = m_penPixel;
    }
}

void QtCanvas::Rectangle(int left, int top, int right, int bottom)
{
    if (!Drawing()) {
        return;
    }
    const QRect box = DeviceBox(left, top, right, bottom);
    // A hollow rectangle leaves its interior untouched and so cannot stand in for clearing the
    // surface.
    Prepare(m_brush.hollow ? nullptr : &box);
    if (!m_brush.hollow) {
        m_painter.fillRect(box, ToQt(m_brush.colour));
    }
    // An empty box is skipped because taking one off its size for the outline would make it
    // negative.
    if (m_pen.style != PenStyle::Null && box.width() > 0 && box.height() > 0) {
        m_painter.setBrush(Qt::NoBrush);
        // A one-pixel outline of QRect(x, y, w, h) covers w + 1 columns: one less keeps it
        // inside the box.
        m_painter.drawRect(box.adjusted(0, 0, -1, -1));
    }
}

void QtCanvas::Ellipse(int left, int top, int right, int bottom)
{
    if (!Drawing()) {
        return;
    }
    // An ellipse does not reach the corners of its box, so the surface is cleared however large
    // the box is.
    Prepare();
    const QRect box = DeviceBox(left, top, right, bottom);
    if (box.width() <= 0 || box.height() <= 0) {
        return;
    }
    m_painter.setBrush(m_brush.hollow ? QBrush(Qt::NoBrush) : QBrush(ToQt(m_brush.colour)));
    m_painter.drawEllipse(box.adjusted(0, 0, -1, -1));
    m_painter.setBrush(Qt::NoBrush);
}

void QtCanvas::TextOut(int x, int y, const std::string& text)
{
    if (!Drawing() || text.empty()) {
        return;
    }
    Prepare();
    const bool symbol = SameFace(m_fontDescription.face, kSymbolFace);
    const QString shown = QString::fromStdString(symbol ? SymbolFontText(text) : text);

    // The same labels come back tick after tick: their layout is kept.
    const QString key = m_fontKey + QChar(0x1F) + shown;
    auto it = m_texts.find(key);
    if (it == m_texts.end()) {
        // At the limit the whole cache is emptied before the new entry goes in, so the iterator
        // used below refers to a live entry. The key joins font and text, so the same label in two
        // fonts has two layouts.
        if (m_texts.size() >= kMaxLaidOutTexts) {
            m_texts.clear();
        }
        LaidOutText laid;
        laid.text.setText(shown);
        laid.text.setTextFormat(Qt::PlainText);
        laid.text.setPerformanceHint(QStaticText::AggressiveCaching);
        laid.text.prepare(QTransform(), m_font);
        laid.width = QFontMetrics(m_font).horizontalAdvance(shown);
        it = m_texts.emplace(key, std::move(laid)).first;
    }
    const int width = it->second.width;
    const Point at = m_mapping.ToDevice(Point{x, y});

    // Alignment works in device pixels on the measured width: a centred text 41 pixels wide at x =
    // 100 starts at 100 − 20 = 80.
    int left = at.x;
    switch (m_textAlign & kTextAlignHorizontalMask) {
    case TA_RIGHT:
        left = at.x - width;
        break;
    case TA_CENTER:
        left = at.x - width / 2;
        break;
    default:
        break;
    }
    // drawStaticText expects the top edge, so the other alignments are converted to it. With
    // ascent 12, descent 3 and y = 50, bottom alignment gives 35 and baseline alignment 38.
    int top = at.y;
    switch (m_textAlign & kTextAlignVerticalMask) {
    case TA_BOTTOM:
        top = at.y - m_metrics.ascent - m_metrics.descent;
        break;
    case TA_BASELINE:
        top = at.y - m_metrics.ascent;
        break;
    default:
        break;
    }
    if (m_backgroundMode == BackgroundMode::Opaque) {
        m_painter.fillRect(QRect(left, top, width, m_metrics.ascent + m_metrics.descent),
                           ToQt(m_backgroundColour));
    }
    m_painter.setFont(m_font);
    // Text takes its colour from the painter's pen. The selected pen is put back afterwards
    // because LineTo and the outlines rely on it staying set.
    const QPen pen = m_painter.pen();
    m_painter.setPen(ToQt(m_textColour));
    m_painter.drawStaticText(QPoint(left, top), it->second.text);
    m_painter.setPen(pen);
}

// Font, cache key and metrics are set together: TextOut finds layouts by the key and positions
// them by the metrics, so a font changed without these would reuse the wrong layout or misplace
// the text.
void QtCanvas::UseFont(const QFont& font)
{
    m_font = font;
    m_fontKey = font.key();
    const QFontMetrics metrics(font);
    m_metrics.ascent = metrics.ascent();
    m_metrics.descent = metrics.descent();
}

} // namespace zel
