#pragma once
// The form's drawing surface on the screen: every owner-drawn area gets one off-screen QPixmap,
// painted with QPainter and, when finished, shown on the area's widget in one piece, so a
// picture never appears half drawn. Logical coordinates go through the anisotropic mapping to
// device pixels the way the platform rounds them (each point to the nearest pixel; filled
// rectangles exclude their right and bottom edges; outlines lie inside their box); text is
// placed at its mapped reference point and is never stretched by the mapping. Font faces of the
// platform are replaced by fonts that fontconfig has on Debian. Live acquisition redraws at the
// timer's rate; the widgets are repainted at most once per screen refresh.
#include "platform/canvas/Canvas.h"

#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace zel {

class QtCanvas final : public QObject, public Canvas {
public:
    // Needs a QGuiApplication (QPixmap lives on the GUI thread).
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Area {
        QPointer<QWidget> widget;
        QPixmap shown;
        QPixmap spare; // the picture before, reused for the next surface of the same size
    };

    void ResetState();
    // The box of two mapped corners, normalised; right and bottom exclusive.
    QRect DeviceBox(int left, int top, int right, int bottom) const;
    void ApplyPen();
    bool Drawing() const { return m_painter.isActive(); }
    void ScheduleRepaint(int id);

    std::map<int, Area> m_areas;
    std::map<int, Size> m_sizes;

    // The open surface.
    int m_openId = -1;
    QPixmap m_surface;
    QPainter m_painter;
    Mapping m_mapping;
    Pen m_pen;
    Brush m_brush;
    FontDescription m_fontDescription;
    QFont m_font;
    unsigned m_textAlign = TA_LEFT | TA_TOP;
    Colour m_textColour = kBlack;
    Colour m_backgroundColour = kWhite;
    BackgroundMode m_backgroundMode = BackgroundMode::Opaque;
    QPoint m_current;

    // Repaints gathered to the screen's refresh.
    int m_repaintMs = 16;
    std::set<int> m_dirty;
    QTimer m_repaintTimer;
    QElapsedTimer m_sinceRepaint;
};

} // namespace zel
