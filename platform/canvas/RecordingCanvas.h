#pragma once
// A canvas that draws nothing and remembers every call with its arguments, the drawing state in
// force and the points both in logical and in device coordinates, so that tests check extents,
// mappings, ticks, labels, markers, curve points and colours without pixels.
#include "platform/canvas/Canvas.h"

#include <map>
#include <string>
#include <vector>

namespace zel {

class RecordingCanvas final : public Canvas {
public:
    enum class Op {
        BeginSurface,
        EndSurface,
        SetMapping,
        SelectPen,
        SelectBrush,
        SelectFont,
        SetTextAlign,
        SetTextColour,
        SetBackgroundColour,
        SetBackgroundMode,
        FillRect,
        MoveTo,
        LineTo,
        Rectangle,
        Ellipse,
        TextOut,
    };

    struct DevicePoint {
        double x = 0.0;
        double y = 0.0;
    };

    // The state below is the one in force after the call (for a Select or Set call, the new
    // object; for a drawing call, what it drew with).
    struct Call {
        Op op;
        int area = kNoArea; // the open surface's area, kNoArea outside a surface
        // MoveTo, TextOut: the point; LineTo: from, to; FillRect, Rectangle, Ellipse: the two
        // corners; BeginSurface: (0, 0) and the size.
        std::vector<Point> logical;
        std::vector<DevicePoint> device;
        std::string text;
        Colour fill;         // FillRect
        double fontPixels{}; // TextOut: the font height's magnitude in device pixels
        Pen pen;
        Brush brush;
        FontDescription font;
        unsigned textAlign = TA_LEFT | TA_TOP;
        Colour textColour = kBlack;
        Colour backgroundColour = kWhite;
        BackgroundMode backgroundMode = BackgroundMode::Opaque;
        Mapping mapping;
    };

    static constexpr int kNoArea = -1;
    static constexpr int kAnyArea = -2;

    // Pixel sizes AreaSize reports.
    void SetAreaSize(int id, Size size) { m_sizes[id] = size; }
    void SetButtonFaceColour(Colour colour) { m_buttonFace = colour; }

    const std::vector<Call>& AllCalls() const { return m_calls; }
    // The calls of `op` made into surfaces of `area` (kAnyArea: any, kNoArea: outside).
    std::vector<Call> Calls(Op op, int area = kAnyArea) const;
    // Surfaces of `area` copied onto it so far.
    int CopiesTo(int area) const;
    // The areas copied to, in order.
    std::vector<int> CopiedAreas() const;
    // Drawing or state calls made while no surface was open, and EndSurface calls without one.
    int CallsOutsideSurface() const;
    void Clear() { m_calls.clear(); }

    Size AreaSize(int id) const override;
    Colour ButtonFaceColour() const override { return m_buttonFace; }
    void BeginSurface(int id, Size size) override;
    void EndSurface() override;
    void SetMapping(const Mapping& mapping) override;
    Mapping GetMapping() const override { return m_state.mapping; }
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

private:
    Call& Record(Op op, std::vector<Point> points = {});

    std::map<int, Size> m_sizes;
    Colour m_buttonFace = Rgb(240, 240, 240);
    std::vector<Call> m_calls;
    Call m_state{Op::BeginSurface}; // drawing state and open area
    Point m_current;
};

} // namespace zel
