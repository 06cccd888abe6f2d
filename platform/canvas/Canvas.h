#pragma once
// The drawing surface of the form's owner-drawn areas: each picture is drawn into an off-screen
// surface of the area's pixel size and copied onto the area in one piece. Drawing calls take
// logical coordinates, mapped to pixels by the anisotropic mapping in force. The window's
// implementation paints with the window system; RecordingCanvas remembers the calls for tests.
#include "platform/canvas/CanvasTypes.h"

#include <string>

namespace zel {

class Canvas {
public:
    virtual ~Canvas() = default;

    // Client size in pixels of owner-drawn control `id`; {0, 0} for an id the canvas does not
    // know.
    virtual Size AreaSize(int id) const = 0;
    // The colour the window system paints button faces and dialog backgrounds with.
    virtual Colour ButtonFaceColour() const = 0;

    // Starts an off-screen surface of `size` pixels for area `id`. The surface starts in the
    // default state: identity mapping, black pen of width 0, white brush, no font chosen (the
    // system's), text left/top aligned, opaque white text background, black text. Every call
    // until EndSurface draws into it; a second BeginSurface first ends the open one.
    virtual void BeginSurface(int id, Size size) = 0;
    // Copies the open surface onto its area in one piece and discards it.
    virtual void EndSurface() = 0;

    virtual void SetMapping(const Mapping& mapping) = 0;
    virtual Mapping GetMapping() const = 0;
    void ResetMapping() { SetMapping(Mapping{}); }

    // Each returns the object it replaces, so that a drawing routine can put it back.
    virtual Pen SelectPen(const Pen& pen) = 0;
    virtual Brush SelectBrush(const Brush& brush) = 0;
    virtual FontDescription SelectFont(const FontDescription& font) = 0;
    virtual unsigned SetTextAlign(unsigned flags) = 0;
    virtual Colour SetTextColour(Colour colour) = 0;
    virtual Colour SetBackgroundColour(Colour colour) = 0;
    virtual BackgroundMode SetBackgroundMode(BackgroundMode mode) = 0;

    // Fills the rectangle with `colour`, no outline; right and bottom edges excluded.
    virtual void FillRect(const Rect& rect, Colour colour) = 0;
    // The current position for LineTo.
    virtual void MoveTo(int x, int y) = 0;
    // A line in the current pen from the current position to (x, y), which becomes current.
    virtual void LineTo(int x, int y) = 0;
    // Outlined with the current pen, filled with the current brush; the current position stays.
    virtual void Rectangle(int left, int top, int right, int bottom) = 0;
    virtual void Ellipse(int left, int top, int right, int bottom) = 0;
    // Text (UTF-8) in the current font and colours, placed at (x, y) by the text alignment.
    // With the "Symbol" face, Latin letters stand for Greek ones (SymbolFontText).
    virtual void TextOut(int x, int y, const std::string& text) = 0;

    // How much room `text` takes in the current font, in device pixels: its advance width and
    // the cell's extent above and below the baseline. A canvas that lays out no text tells 0.
    struct TextRoom {
        int width = 0;
        int ascent = 0;
        int descent = 0;
    };
    virtual TextRoom MeasureText(const std::string& text)
    {
        (void)text;
        return {};
    }
};

} // namespace zel
