/*
 * Records drawing calls and paints them in one go. Between BeginSurface and EndSurface each shape
 * or text call maps its coordinates to device pixels at once and appends a DrawOp holding the pen,
 * brush, font and colours it needs. EndSurface compares that list with the one behind the shown
 * picture; if they differ, Paint replays it into a QImage and ScheduleRepaint queues the area's
 * widget. The picture reaches the screen later, when eventFilter sees the widget's paint event.
 * The ops hold pointers to font entries, so those entries have to stay at their addresses as long
 * as the canvas lives.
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

// A 60 Hz screen gives floor(16.67) = 16 ms and a 144 Hz one 6 ms. No screen, or a rate outside 20
// to 500 Hz, falls back to 16 ms, so the division cannot meet a zero.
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
    m_sinceRepaint.start();
    ResetState();
}

QtCanvas::~QtCanvas()
{
    for (auto& [id, area] : m_areas) {
        // A widget destroyed before the canvas has already cleared its QPointer, so it is skipped
        // here.
        if (area.widget) {
            area.widget->removeEventFilter(this);
        }
    }
}

QStringList QtCanvas::FamiliesFor(const std::string& face)
{
    // An empty face, which ResetState passes for the default font, shares the list of the dialog
    // faces. The symbol face does too, because TextOut and MeasureText convert its characters with
    // SymbolFontText before drawing.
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

// Attaching null detaches the area. The area's pictures and recorded calls are left alone, so a
// widget attached late shows the last finished picture at its next paint event.
void QtCanvas::AttachArea(int id, QWidget* widget)
{
    Area& area = m_areas[id];
    // The old widget has to lose the filter first, or its events would go on passing through this
    // canvas.
    if (area.widget) {
        area.widget->removeEventFilter(this);
    }
    area.widget = widget;
    if (widget != nullptr) {
        widget->installEventFilter(this);
        // Tells Qt not to erase the background before a paint event; the picture is drawn there
        // instead.
        widget->setAttribute(Qt::WA_OpaquePaintEvent);
    }
}

QImage QtCanvas::ShownImage(int id) const
{
    const auto it = m_areas.find(id);
    // The returned QImage shares its pixels with the area until one of them is written to, so the
    // caller's copy is cheap and keeps its content when a later surface is painted.
    return it == m_areas.end() ? QImage() : it->second.shown;
}

Size QtCanvas::AreaSize(int id) const
{
    // A living widget takes precedence over a size given to SetAreaSize. That size is used again
    // once the widget is gone, and an id known to neither map yields a default Size.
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

// Runs at construction and at both ends of a surface, so a mapping, font or text setting chosen
// for one picture does not carry over into the next.
void QtCanvas::ResetState()
{
    m_mapping = Mapping{};
    m_pen = Pen{};
    m_brush = Brush{};
    m_fontDescription = FontDescription{};
    // Made once and then kept, since recorded ops compare and follow the entry's address.
    if (!m_defaultFont) {
        QFont f;
        f.setFamilies(FamiliesFor(""));
        f.setPixelSize(kDefaultFontPixels);
        m_defaultFont = std::make_unique<FontEntry>(MakeFontEntry(f));
    }
    UseFont(*m_defaultFont);
    m_textAlign = TA_LEFT | TA_TOP;
    m_textColour = kBlack;
    m_backgroundColour = kWhite;
    m_backgroundMode = BackgroundMode::Opaque;
    m_current = QPoint();
}

void QtCanvas::BeginSurface(int id, Size size)
{
    // Surfaces do not nest: beginning a second one finishes and shows the first.
    if (m_openId != -1) {
        EndSurface();
    }
    ResetState();
    m_openId = id;
    // Negative sizes become 0. With either side 0 Recording is false, so the drawing calls add no
    // ops.
    m_surfaceSize = QSize(std::max(size.cx, 0), std::max(size.cy, 0));
    m_ops.clear();
    m_opTexts.clear();
}

void QtCanvas::EndSurface()
{
    if (m_openId == -1) {
        return;
    }
    // Creates the area if it has no widget or earlier picture, which is what lets ShownImage work
    // for an id that was never attached.
    Area& area = m_areas[m_openId];
    // A picture drawn by the same calls as the one shown is the one shown: nothing to paint.
    const bool same = !area.shown.isNull() && area.shown.size() == m_surfaceSize &&
                      area.ops == m_ops && area.texts == m_opTexts;
    if (!same) {
        QImage surface;
        // An empty surface leaves the picture null, and that null image then replaces the shown
        // one.
        if (!m_surfaceSize.isEmpty()) {
            if (!area.spare.isNull() && area.spare.size() == m_surfaceSize) {
                // Moving the spare out leaves the area without a second reference to its pixels; a
                // remaining one would make Paint copy the whole image when it asks for writable
                // bits. The old content is still in it, and Paint deals with that.
                surface = std::exchange(area.spare, QImage());
            } else {
                surface = QImage(m_surfaceSize, QImage::Format_RGB32);
            }
            Paint(surface);
        }
        // The picture just replaced becomes the spare, so at a constant size two images take turns
        // and no new one is allocated.
        area.spare = std::exchange(area.shown, std::move(surface));
        // Swapping rather than copying hands the area's old vectors back to the recorder, whose
        // clear below keeps their capacity for the next surface.
        area.ops.swap(m_ops);
        area.texts.swap(m_opTexts);
        ScheduleRepaint(m_openId);
    }
    m_ops.clear();
    m_opTexts.clear();
    m_openId = -1;
    ResetState();
}

// Takes the width already in device pixels. The null style matters for ellipses, which ask for a
// pen without checking the style, whereas lines and rectangles with a null pen do not get this
// far.
QPen QtCanvas::PenFor(const Pen& pen, int pixels)
{
    if (pen.style == PenStyle::Null) {
        return QPen(Qt::NoPen);
    }
    QPen q(ToQt(pen.colour));
    // Width 0 is Qt's one-pixel cosmetic pen.
    q.setWidth(pixels <= 1 ? 0 : pixels);
    q.setCosmetic(true);
    switch (pen.style) {
    case PenStyle::Dash:
        q.setStyle(Qt::DashLine);
        break;
    case PenStyle::Dot:
        q.setStyle(Qt::DotLine);
        break;
    case PenStyle::DashDot:
        q.setStyle(Qt::DashDotLine);
        break;
    default:
        q.setStyle(Qt::SolidLine);
        break;
    }
    // Thin lines leave out their last pixel, as the platform's do; wide ones end round.
    q.setCapStyle(pixels <= 1 ? Qt::FlatCap : Qt::RoundCap);
    q.setJoinStyle(Qt::RoundJoin);
    return q;
}

void QtCanvas::Paint(QImage& surface)
{
    // Taken before the painter starts, so that a picture still shared elsewhere is copied now.
    m_pixels = reinterpret_cast<std::uint32_t*>(surface.bits());
    // RGB32 has four bytes to a pixel, so this turns the row length into pixels and ThinLine can
    // address a pixel as y * m_stride + x.
    m_stride = surface.bytesPerLine() / 4;
    m_surfaceWidth = surface.width();
    m_surfaceHeight = surface.height();
    // A new bitmap of the platform starts black; not worth filling when the first call covers
    // it all.
    const DrawOp* first = m_ops.empty() ? nullptr : &m_ops.front();
    // The test also protects against a reused spare: unless the first call overwrites every pixel,
    // parts of an older picture would show through. An ellipse or a hollow rectangle does not
    // qualify, whatever its box.
    const bool covered = first != nullptr &&
                         (first->kind == DrawOp::Kind::Fill ||
                          (first->kind == DrawOp::Kind::Rectangle && !first->brush.hollow)) &&
                         first->box.contains(surface.rect());
    if (!covered) {
        surface.fill(0xFF000000u);
    }
    QPainter painter(&surface);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // The width of -1 matches no recorded pen, as ApplyPen yields 0 or more, so the first use sets
    // the painter's pen.
    Pen lastPen{kBlack, -1, PenStyle::Solid};
    int lastPixels = -1;
    const auto usePen = [&](const Pen& pen, int pixels) {
        if (!(pen == lastPen) || pixels != lastPixels) {
            painter.setPen(PenFor(pen, pixels));
            lastPen = pen;
            lastPixels = pixels;
        }
    };
    for (const DrawOp& op : m_ops) {
        switch (op.kind) {
        case DrawOp::Kind::Fill:
            painter.fillRect(op.box, ToQt(op.colour));
            break;
        case DrawOp::Kind::Line:
            if (op.flag) {
                // Writes to the same memory the painter is drawing into, at this op's place in the
                // sequence, so later calls still cover the line.
                ThinLine(op.from, op.to, op.colour);
            } else {
                usePen(op.pen, op.penPixels);
                painter.drawLine(op.from, op.to);
            }
            break;
        case DrawOp::Kind::Rectangle:
            if (!op.brush.hollow) {
                // The fill takes the whole box, and the outline is then drawn over its border
                // pixels.
                painter.fillRect(op.box, ToQt(op.brush.colour));
            }
            if (op.pen.style != PenStyle::Null && op.box.width() > 0 && op.box.height() > 0) {
                usePen(op.pen, op.penPixels);
                painter.setBrush(Qt::NoBrush);
                // A one-pixel outline of QRect(x, y, w, h) covers w + 1 columns: one less
                // keeps it inside the box.
                painter.drawRect(op.box.adjusted(0, 0, -1, -1));
            }
            break;
        case DrawOp::Kind::Ellipse:
            usePen(op.pen, op.penPixels);
            painter.setBrush(op.brush.hollow ? QBrush(Qt::NoBrush) : QBrush(ToQt(op.brush.colour)));
            painter.drawEllipse(op.box.adjusted(0, 0, -1, -1));
            painter.setBrush(Qt::NoBrush);
            break;
        case DrawOp::Kind::Text: {
            if (op.flag) {
                painter.fillRect(op.box, ToQt(op.background));
            }
            painter.setFont(op.font->font);
            lastPixels = -1; // the text's colour replaces the pen
            painter.setPen(ToQt(op.colour));
            // The layout is looked up again by key rather than kept in the op, because LaidOut may
            // have emptied its cache since the call was recorded; in that case the text is laid
            // out anew from the key.
            painter.drawStaticText(op.box.topLeft(), LaidOut(m_opTexts[op.text], *op.font).text);
            break;
        }
        }
    }
    painter.end();
    // The pointer is valid only for the picture being painted, which EndSurface now moves into the
    // area.
    m_pixels = nullptr;
}

// The first change after a quiet spell is repainted at once and those that follow closely are
// gathered. With an interval of 16 ms and the last flush 10 ms ago, the timer is set for the
// remaining 6 ms.
void QtCanvas::ScheduleRepaint(int id)
{
    const auto it = m_areas.find(id);
    if (it == m_areas.end() || !it->second.widget) {
        return;
    }
    m_dirty.insert(id);
    // The running timer will flush this id along with the others, so it is not restarted;
    // restarting it on each change could postpone the repaint again and again.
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
    // A direct call may come while the timer is pending; stopping it avoids a second flush for the
    // same changes.
    m_repaintTimer.stop();
    for (int id : m_dirty) {
        // The widget is looked up again because it may have been replaced or destroyed since its
        // id was queued.
        if (const auto it = m_areas.find(id); it != m_areas.end() && it->second.widget) {
            it->second.widget->update();
        }
    }
    m_dirty.clear();
    m_sinceRepaint.restart();
}

// Filters run before the widget handles the event, so the picture is down before the widget's own
// painting. The local painter is destroyed before the event is passed on, leaving the widget free
// to open its own.
bool QtCanvas::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        for (const auto& [id, area] : m_areas) {
            if (area.widget == watched && !area.shown.isNull()) {
                QPainter painter(area.widget);
                painter.drawImage(area.widget->contentsRect().topLeft(), area.shown);
                break;
            }
        }
    }
    return QObject::eventFilter(watched, event); // the widget still paints its own frame
}

// A mapping that flips an axis swaps the corners, hence the minimum and maximum. Device corners
// (10, 40) and (30, 5) give QRect(10, 5, 20, 35), whose last column is 29.
QRect QtCanvas::DeviceBox(int left, int top, int right, int bottom) const
{
    const Point a = m_mapping.ToDevice(Point{left, top});
    const Point b = m_mapping.ToDevice(Point{right, bottom});
    const int l = std::min(a.x, b.x);
    const int t = std::min(a.y, b.y);
    return QRect(l, t, std::max(a.x, b.x) - l, std::max(a.y, b.y) - t);
}

// The width is fixed by the mapping in force when the pen is selected, so a wide pen has to be
// selected after the mapping is set. A positive width that scales to less than a pixel is still
// drawn one pixel wide.
void QtCanvas::ApplyPen()
{
    // Width 0 is one pixel whatever the mapping; a wider pen scales with the horizontal axis.
    m_penPixels =
        m_pen.width <= 0
            ? 0
            : std::max(1, static_cast<int>(std::lround(m_mapping.LengthToDeviceX(m_pen.width))));
    m_thinPen = m_penPixels <= 1 && m_pen.style == PenStyle::Solid;
}

Pen QtCanvas::SelectPen(const Pen& pen)
{
    Pen old = std::exchange(m_pen, pen);
    ApplyPen();
    return old;
}

Brush QtCanvas::SelectBrush(const Brush& brush)
{
    return std::exchange(m_brush, brush);
}

// Returns the description it replaces, so a caller can select it again afterwards.
FontDescription QtCanvas::SelectFont(const FontDescription& font)
{
    FontDescription old = std::exchange(m_fontDescription, font);
    // The height is taken in the logical units of the mapping in force now.
    const double devicePixels = m_mapping.LengthToDeviceY(font.height);
    // The device height is part of the key because the same description needs another font under
    // another mapping. It is held as whole thousandths, 12.3456 pixels becoming 12346, so that
    // keys compare exactly.
    const FontKey key{font.face, font.height, font.weight, font.italic,
                      std::llround(devicePixels * 1000.0)};
    if (const auto it = m_fonts.find(key); it != m_fonts.end()) {
        UseFont(it->second);
        return old;
    }
    QFont f;
    f.setFamilies(FamiliesFor(font.face));
    f.setItalic(font.italic);
    // A weight of 0 leaves Qt's default; others are clamped to the range of 1 to 1000 that QFont
    // accepts.
    if (font.weight > 0) {
        f.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight, 1, 1000)));
    }
    // No height, or one that maps to less than half a pixel, gets the default size.
    if (font.height == 0 || devicePixels < 0.5) {
        f.setPixelSize(kDefaultFontPixels);
    } else if (font.height < 0) {
        // A negative height asks for the character height itself, which is the em size Qt takes.
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(devicePixels))));
    } else {
        // A positive height is the cell (ascent and descent); find the em that fills it.
        f.setPixelSize(100);
        // Measuring at 100 pixels gives the ratio of cell to em with little rounding. If the cell
        // measures 116 there and 20 pixels are wanted, the em is 20 * 100 / 116 = 17.2, so the
        // font is set to 17.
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
    // Entries are not removed and a std::map does not move its nodes, so the address stays good
    // for m_fontEntry and for the ops kept with the areas.
    UseFont(m_fonts.emplace(key, MakeFontEntry(f)).first->second);
    return old;
}

unsigned QtCanvas::SetTextAlign(unsigned flags)
{
    // This and the setters below return the replaced value so a caller can restore it. A new value
    // affects later TextOut calls; ops already recorded keep what they were made with.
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
    if (!Recording()) {
        return;
    }
    DrawOp op;
    op.kind = DrawOp::Kind::Fill;
    op.box = DeviceBox(rect.left, rect.top, rect.right, rect.bottom);
    op.colour = colour;
    m_ops.push_back(op);
}

void QtCanvas::MoveTo(int x, int y)
{
    const Point p = m_mapping.ToDevice(Point{x, y});
    // Kept in device pixels, so a change of mapping between MoveTo and LineTo does not shift the
    // start of the line. It is tracked even when no surface is open.
    m_current = QPoint(p.x, p.y);
}

void QtCanvas::LineTo(int x, int y)
{
    const Point p = m_mapping.ToDevice(Point{x, y});
    const QPoint to(p.x, p.y);
    if (Recording() && m_pen.style != PenStyle::Null) {
        DrawOp op;
        op.kind = DrawOp::Kind::Line;
        op.flag = m_thinPen;
        op.from = m_current;
        op.to = to;
        op.pen = m_pen;
        op.penPixels = m_penPixels;
        op.colour = m_pen.colour;
        m_ops.push_back(op);
    }
    // The position moves even with a null pen. Since a thin line leaves out its end pixel, the
    // next segment starting here sets it, and a chain of lines has no gap at the joints.
    m_current = to;
}

void QtCanvas::ThinLine(QPoint from, QPoint to, Colour colour)
{
    // Packs the colour as RGB32 stores it, with the top byte full: red 255, green 128, blue 0
    // gives 0xFFFF8000.
    const std::uint32_t pixel =
        0xFF000000u | (std::uint32_t(colour.r) << 16) | (std::uint32_t(colour.g) << 8) | colour.b;
    // Along the longer axis one pixel per step, the other coordinate rounded to the nearest
    // pixel; the steps outside the surface are skipped without being walked.
    const qint64 dx = qint64(to.x()) - from.x();
    const qint64 dy = qint64(to.y()) - from.y();
    const int w = m_surfaceWidth;
    const int h = m_surfaceHeight;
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
        // On a surface 100 wide, a line starting at x = -5 and going right begins at step 5, where
        // x is 0.
        first = std::max<qint64>(first, -major0);
        last = std::min<qint64>(last, majorLimit - 1 - major0);
    } else {
        // Going left from x = 103 on the same surface, step 4 is the first inside, at x = 99, and
        // step 103 the last, at x = 0.
        first = std::max<qint64>(first, major0 - (majorLimit - 1));
        last = std::min<qint64>(last, major0);
    }
    if (first > last) {
        return;
    }
    // minor(k) = minor0 + floor((2·k·minorDelta + steps) / (2·steps)), kept as quotient and
    // remainder from one step to the next.
    const qint64 den = 2 * steps;
    const qint64 inc = 2 * minorDelta;
    qint64 num = first * inc + steps;
    // C++ division truncates towards zero, so a negative num needs its own form to round down. For
    // num = -3 and den = 8 it gives q = -1 and r = 5, keeping r in its range.
    qint64 q = num >= 0 ? num / den : -((-num + den - 1) / den);
    qint64 r = num - q * den; // 0 <= r < den
    qint64 major = major0 + majorDir * first;
    for (qint64 k = first; k <= last; ++k) {
        const qint64 minor = minor0 + q;
        // The step range was clipped along the longer axis only, so the other coordinate is
        // checked here before the write.
        if (minor >= 0 && minor < minorLimit) {
            const qint64 x = alongX ? major : minor;
            const qint64 y = alongX ? minor : major;
            m_pixels[y * m_stride + x] = pixel;
        }
        major += majorDir;
        r += inc; // |inc| <= den: one correction at most
        if (r >= den) {
            r -= den;
            ++q;
        } else if (r < 0) {
            r += den;
            --q;
        }
    }
}

void QtCanvas::Rectangle(int left, int top, int right, int bottom)
{
    if (!Recording()) {
        return;
    }
    DrawOp op;
    op.kind = DrawOp::Kind::Rectangle;
    op.box = DeviceBox(left, top, right, bottom);
    op.pen = m_pen;
    op.penPixels = m_penPixels;
    op.brush = m_brush;
    m_ops.push_back(op);
}

void QtCanvas::Ellipse(int left, int top, int right, int bottom)
{
    if (!Recording()) {
        return;
    }
    DrawOp op;
    op.kind = DrawOp::Kind::Ellipse;
    op.box = DeviceBox(left, top, right, bottom);
    if (op.box.width() <= 0 || op.box.height() <= 0) {
        return;
    }
    // An ellipse that fills its surface (the aperture of the target) can spill one pixel past
    // an edge when its box's corners round half away from the middle; its outline would be
    // cut there, and a large circle loses a whole run of its arc. Such a side is drawn at the
    // surface's edge.
    const QRect surface(QPoint(0, 0), m_surfaceSize);
    // Only a spill of exactly one pixel is pulled in, and the opposite side stays put. On a
    // surface 200 wide, whose right() is 199, a box ending at 200 is moved to 199, while one
    // ending at 201 is left as it is.
    if (op.box.left() == surface.left() - 1) {
        op.box.setLeft(surface.left());
    }
    if (op.box.top() == surface.top() - 1) {
        op.box.setTop(surface.top());
    }
    if (op.box.right() == surface.right() + 1) {
        op.box.setRight(surface.right());
    }
    if (op.box.bottom() == surface.bottom() + 1) {
        op.box.setBottom(surface.bottom());
    }
    op.pen = m_pen;
    op.penPixels = m_penPixels;
    op.brush = m_brush;
    m_ops.push_back(op);
}

// The reference lasts until a later call empties the cache, so callers use it straight away and do
// not store it.
const QtCanvas::LaidOutText& QtCanvas::LaidOut(const QString& key, const FontEntry& font)
{
    auto it = m_texts.find(key);
    if (it == m_texts.end()) {
        if (m_texts.size() >= kMaxLaidOutTexts) {
            // Drops the whole cache at 512 texts, which bounds its memory when labels keep
            // changing; texts still in use are laid out again on demand.
            m_texts.clear();
        }
        // Strips the font's key and the one separator character, which is why the font passed in
        // must be the one the key was built from.
        const QString text = key.mid(font.key.size() + 1);
        LaidOutText laid;
        laid.text.setText(text);
        laid.text.setTextFormat(Qt::PlainText);
        laid.text.setPerformanceHint(QStaticText::AggressiveCaching);
        // Does the layout now, for an untransformed painter like the one Paint uses, instead of at
        // the first draw.
        laid.text.prepare(QTransform(), font.font);
        laid.width = QFontMetrics(font.font).horizontalAdvance(text);
        it = m_texts.emplace(key, std::move(laid)).first;
    }
    return it->second;
}

void QtCanvas::TextOut(int x, int y, const std::string& text)
{
    if (!Recording() || text.empty()) {
        return;
    }
    const bool symbol = SameFace(m_fontDescription.face, kSymbolFace);
    const QString shown = QString::fromStdString(symbol ? SymbolFontText(text) : text);
    // The same labels come back tick after tick: their layout is kept.
    QString key = m_fontEntry->key + QChar(0x1F) + shown;
    const int width = LaidOut(key, *m_fontEntry).width;
    const Point at = m_mapping.ToDevice(Point{x, y});
    const int cell = m_fontEntry->ascent + m_fontEntry->descent;

    int left = at.x;
    switch (m_textAlign & kTextAlignHorizontalMask) {
    case TA_RIGHT:
        left = at.x - width;
        break;
    case TA_CENTER:
        // Integer halves: a text 31 wide centred on x = 100 starts at 85.
        left = at.x - width / 2;
        break;
    default:
        break;
    }
    int top = at.y;
    switch (m_textAlign & kTextAlignVerticalMask) {
    case TA_BOTTOM:
        top = at.y - cell;
        break;
    case TA_BASELINE:
        // Puts the baseline on the reference point, with the ascent above it.
        top = at.y - m_fontEntry->ascent;
        break;
    default:
        break;
    }
    DrawOp op;
    op.kind = DrawOp::Kind::Text;
    // Serves twice in Paint: as the area of the opaque background and, by its top left corner, as
    // the place of the text.
    op.box = QRect(left, top, width, cell);
    op.flag = m_backgroundMode == BackgroundMode::Opaque;
    op.colour = m_textColour;
    op.background = m_backgroundColour;
    op.font = m_fontEntry;
    // The index must be taken before the text is appended, while the size still equals the
    // position it will get.
    op.text = static_cast<int>(m_opTexts.size());
    m_opTexts.push_back(std::move(key));
    m_ops.push_back(op);
}

// Works without an open surface. It builds the same key as TextOut, so the width agrees with what
// would be drawn and the layout is ready for a drawing call that follows. The results are in
// device pixels.
Canvas::TextRoom QtCanvas::MeasureText(const std::string& text)
{
    if (m_fontEntry == nullptr || text.empty()) {
        return {};
    }
    const bool symbol = SameFace(m_fontDescription.face, kSymbolFace);
    const QString shown = QString::fromStdString(symbol ? SymbolFontText(text) : text);
    const QString key = m_fontEntry->key + QChar(0x1F) + shown;
    return TextRoom{LaidOut(key, *m_fontEntry).width, m_fontEntry->ascent, m_fontEntry->descent};
}

QtCanvas::FontEntry QtCanvas::MakeFontEntry(const QFont& font)
{
    const QFontMetrics metrics(font);
    // QFont's own key string becomes the prefix of the text cache keys, so the same words in two
    // different fonts get separate layouts.
    return FontEntry{font, font.key(), metrics.ascent(), metrics.descent()};
}

// Stores the address, not a copy, so the entry has to come from m_fonts or m_defaultFont; a
// temporary would leave the recorded ops pointing at nothing.
void QtCanvas::UseFont(const FontEntry& entry)
{
    m_fontEntry = &entry;
}

} // namespace zel
