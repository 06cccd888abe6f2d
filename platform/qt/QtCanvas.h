#pragma once
// The form's drawing surface on the screen: every owner-drawn area gets one off-screen picture
// (a 32-bit QImage, the memory a QPixmap holds on Qt's raster back-ends), painted with QPainter
// and, when finished, shown on the area's widget in one piece, so a picture never appears half
// drawn. The calls of a surface are kept and painted at its end: when they are the calls that
// drew the picture shown, nothing is painted or repainted (the scale strips stay the same tick
// after tick). Thin solid lines are set straight into the pixels (a live profile is a thousand
// of them per tick) and texts keep their layout between ticks. Logical coordinates go through the
// anisotropic mapping to device pixels the way the platform rounds them (each point to the nearest
// pixel; filled rectangles exclude their right and bottom edges; outlines lie inside their box);
// text is placed at its mapped reference point and is never stretched by the mapping. Font faces of
// the platform are replaced by fonts that fontconfig has on Debian. Live acquisition redraws at the
// timer's rate; the widgets are repainted at most once per screen refresh.
#include "platform/canvas/Canvas.h"

#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QStaticText>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace zel {

class QtCanvas final : public QObject, public Canvas {
public:
    // Needs a QGuiApplication, on whose thread it is used.
    QtCanvas();
    ~QtCanvas() override;

    // Shows area `id` on `widget`: AreaSize reports its contents rectangle and each finished
    // surface is drawn there. The widget keeps its own painting; the picture goes under it.
    void AttachArea(int id, QWidget* widget);
    // The size of an area that has no widget (tests, benchmarks).
    void SetAreaSize(int id, Size size) { m_sizes[id] = size; }
    // The picture last finished for `id` (null before the first one).
    QImage ShownImage(int id) const;
    // Repaints of the widgets are gathered and made at most once per `ms` (0: at once).
    void SetRepaintInterval(int ms) { m_repaintMs = ms; }
    int RepaintInterval() const { return m_repaintMs; }
    // The widgets waiting for a repaint are repainted now (Qt paints them on the next pass of
    // the event loop).
    void FlushRepaints();

    // The family list a face of the platform is drawn with ("MS Sans Serif" and "Symbol" with
    // DejaVu Sans, "Arial" with Liberation Sans); other faces are asked for by name first.
    static QStringList FamiliesFor(const std::string& face);

    Size AreaSize(int id) const override;
    Colour ButtonFaceColour() const override;
    void BeginSurface(int id, Size size) override;
    void EndSurface() override;
    void SetMapping(const Mapping& mapping) override { m_mapping = mapping; }
    Mapping GetMapping() const override { return m_mapping; }
    Pen SelectPen(const Pen& pen) override;
    Brush SelectBrush(const Brush& brush) override;
    FontDescription SelectFont(const FontDescription& font) override;
    unsigned SetTextAlign(unsigned flags) override;
    Colour SetTextColour(Colour colour) override;
    Colour SetBackgroundColour(Colour colour) override;
    BackgroundMode SetBackgroundMode(BackgroundMode mode) override;
    void FillRect(const Rect& rect, Colour colour) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    void Rectangle(int left, int top, int right, int bottom) override;
    void Ellipse(int left, int top, int right, int bottom) override;
    void TextOut(int x, int y, const std::string& text) override;
    TextRoom MeasureText(const std::string& text) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct FontEntry {
        QFont font;
        QString key;
        int ascent = 0;
        int descent = 0;
    };
    // A drawing call with its coordinates in device pixels and the state it draws with.
    struct DrawOp {
        enum class Kind : std::uint8_t { Fill, Line, Rectangle, Ellipse, Text };
        Kind kind = Kind::Fill;
        bool flag = false; // Line: one pixel wide and solid; Text: opaque background
        QRect box;         // Fill, Rectangle, Ellipse; Text: its cell
        QPoint from;       // Line
        QPoint to;
        Pen pen; // Line, Rectangle, Ellipse
        int penPixels = 0;
        Brush brush;       // Rectangle, Ellipse
        Colour colour;     // Fill, Line; Text: the text's
        Colour background; // Text
        const FontEntry* font = nullptr;
        int text = -1; // Text: index into the surface's texts
        friend bool operator==(const DrawOp&, const DrawOp&) = default;
    };
    struct Area {
        QPointer<QWidget> widget;
        QImage shown;
        QImage spare; // the picture before, reused for the next surface of the same size
        // The calls that drew `shown`: the same calls again need no painting.
        std::vector<DrawOp> ops;
        std::vector<QString> texts;
    };
    struct LaidOutText {
        QStaticText text;
        int width = 0;
    };

    void ResetState();
    // The box of two mapped corners, normalised; right and bottom exclusive.
    QRect DeviceBox(int left, int top, int right, int bottom) const;
    void ApplyPen();
    // Calls draw into an open surface of some pixels; they are kept and painted at its end.
    bool Recording() const { return m_openId != -1 && !m_surfaceSize.isEmpty(); }
    // Paints the surface's calls into `surface`.
    void Paint(QImage& surface);
    static QPen PenFor(const Pen& pen, int pixels);
    // A solid line of one pixel from `from` to `to` (without `to`), clipped to the surface.
    void ThinLine(QPoint from, QPoint to, Colour colour);
    // `key` is a font's key, a separator and the text.
    const LaidOutText& LaidOut(const QString& key, const FontEntry& font);
    static FontEntry MakeFontEntry(const QFont& font);
    void UseFont(const FontEntry& entry);
    void ScheduleRepaint(int id);

    std::map<int, Area> m_areas;
    std::map<int, Size> m_sizes;

    // The open surface.
    int m_openId = -1;
    QSize m_surfaceSize;
    std::vector<DrawOp> m_ops;
    std::vector<QString> m_opTexts;
    // While painting: the picture's first row, its pixels per row and its size.
    std::uint32_t* m_pixels = nullptr;
    qsizetype m_stride = 0;
    int m_surfaceWidth = 0;
    int m_surfaceHeight = 0;
    Mapping m_mapping;
    Pen m_pen;
    Brush m_brush;
    FontDescription m_fontDescription;
    const FontEntry* m_fontEntry = nullptr;
    unsigned m_textAlign = TA_LEFT | TA_TOP;
    Colour m_textColour = kBlack;
    Colour m_backgroundColour = kWhite;
    BackgroundMode m_backgroundMode = BackgroundMode::Opaque;
    QPoint m_current;
    bool m_thinPen = true;
    int m_penPixels = 0;
    // Texts as laid out in a font, with their widths; emptied when it grows large.
    std::map<QString, LaidOutText> m_texts;
    static constexpr std::size_t kMaxLaidOutTexts = 512;
    // Fonts made so far, by description and device height (thousandths of a pixel).
    using FontKey = std::tuple<std::string, int, int, bool, long long>;
    std::map<FontKey, FontEntry> m_fonts;
    std::unique_ptr<FontEntry> m_defaultFont;

    // Repaints gathered to the screen's refresh.
    int m_repaintMs = 16;
    std::set<int> m_dirty;
    QTimer m_repaintTimer;
    QElapsedTimer m_sinceRepaint;
};

} // namespace zel
