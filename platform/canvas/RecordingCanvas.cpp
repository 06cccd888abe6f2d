/*
 * Logs drawing calls by keeping one running Call, m_state, that holds the drawing state and the
 * open area. State setters change m_state first and then call Record, which copies it into m_calls
 * together with the points in both coordinate systems. Each log entry is therefore a full snapshot
 * that later calls don't alter, and the query methods need only scan the log. BeginSurface and
 * EndSurface replace m_state whole, so no pen, font or mapping carries over from one surface to
 * the next.
 */
#include "platform/canvas/RecordingCanvas.h"

#include <utility>

namespace zel {

std::vector<RecordingCanvas::Call> RecordingCanvas::Calls(Op op, int area) const
{
    std::vector<Call> out;
    for (const Call& c : m_calls) {
        if (c.op == op && (area == kAnyArea || c.area == area)) {
            out.push_back(c);
        }
    }
    return out;
}

int RecordingCanvas::CopiesTo(int area) const
{
    return static_cast<int>(Calls(Op::EndSurface, area).size());
}

std::vector<int> RecordingCanvas::CopiedAreas() const
{
    std::vector<int> out;
    for (const Call& c : m_calls) {
        // An EndSurface with no surface open is logged under kNoArea and copied nothing, so it is
        // left out here.
        if (c.op == Op::EndSurface && c.area != kNoArea) {
            out.push_back(c.area);
        }
    }
    return out;
}

int RecordingCanvas::CallsOutsideSurface() const
{
    int n = 0;
    for (const Call& c : m_calls) {
        if (c.area == kNoArea) {
            ++n;
        }
    }
    return n;
}

Size RecordingCanvas::AreaSize(int id) const
{
    auto it = m_sizes.find(id);
    return it == m_sizes.end() ? Size{} : it->second;
}

// The returned reference points into m_calls and holds only until the next Record, which may
// reallocate the vector. Callers use it at once to add details that belong to this entry alone and
// must not enter m_state.
RecordingCanvas::Call& RecordingCanvas::Record(Op op, std::vector<Point> points)
{
    Call c = m_state;
    c.op = op;
    c.logical = std::move(points);
    for (const Point& p : c.logical) {
        // Uses the mapping in force now, so a later SetMapping leaves the logged device points as
        // they are.
        c.device.push_back({c.mapping.ToDeviceX(p.x), c.mapping.ToDeviceY(p.y)});
    }
    m_calls.push_back(std::move(c));
    return m_calls.back();
}

void RecordingCanvas::BeginSurface(int id, Size size)
{
    // Closing the open surface first logs its copy under the old area, before m_state is
    // overwritten.
    if (m_state.area != kNoArea) {
        EndSurface();
    }
    m_state = Call{Op::BeginSurface};
    // Set before Record, so the BeginSurface entry already counts as inside the new area.
    m_state.area = id;
    m_current = Point{};
    Record(Op::BeginSurface, {Point{0, 0}, Point{size.cx, size.cy}});
}

void RecordingCanvas::EndSurface()
{
    // Recorded before the reset: the entry must still carry the area, which CopiesTo and
    // CopiedAreas read.
    Record(Op::EndSurface);
    m_state = Call{Op::EndSurface};
    m_state.area = kNoArea;
}

void RecordingCanvas::SetMapping(const Mapping& mapping)
{
    m_state.mapping = mapping;
    Record(Op::SetMapping);
}

Pen RecordingCanvas::SelectPen(const Pen& pen)
{
    // The exchange comes before Record so that the entry shows the new pen while the caller gets
    // the old one to restore; the other setters follow the same order.
    Pen old = std::exchange(m_state.pen, pen);
    Record(Op::SelectPen);
    return old;
}

Brush RecordingCanvas::SelectBrush(const Brush& brush)
{
    Brush old = std::exchange(m_state.brush, brush);
    Record(Op::SelectBrush);
    return old;
}

FontDescription RecordingCanvas::SelectFont(const FontDescription& font)
{
    FontDescription old = std::exchange(m_state.font, font);
    Record(Op::SelectFont);
    return old;
}

unsigned RecordingCanvas::SetTextAlign(unsigned flags)
{
    unsigned old = std::exchange(m_state.textAlign, flags);
    Record(Op::SetTextAlign);
    return old;
}

Colour RecordingCanvas::SetTextColour(Colour colour)
{
    Colour old = std::exchange(m_state.textColour, colour);
    Record(Op::SetTextColour);
    return old;
}

Colour RecordingCanvas::SetBackgroundColour(Colour colour)
{
    Colour old = std::exchange(m_state.backgroundColour, colour);
    Record(Op::SetBackgroundColour);
    return old;
}

BackgroundMode RecordingCanvas::SetBackgroundMode(BackgroundMode mode)
{
    BackgroundMode old = std::exchange(m_state.backgroundMode, mode);
    Record(Op::SetBackgroundMode);
    return old;
}

void RecordingCanvas::FillRect(const Rect& rect, Colour colour)
{
    Record(Op::FillRect, {Point{rect.left, rect.top}, Point{rect.right, rect.bottom}}).fill =
        colour;
}

void RecordingCanvas::MoveTo(int x, int y)
{
    m_current = Point{x, y};
    Record(Op::MoveTo, {m_current});
}

void RecordingCanvas::LineTo(int x, int y)
{
    // The start point is saved before m_current moves on, since the entry needs both ends.
    Point from = m_current;
    m_current = Point{x, y};
    Record(Op::LineTo, {from, m_current});
}

void RecordingCanvas::Rectangle(int left, int top, int right, int bottom)
{
    Record(Op::Rectangle, {Point{left, top}, Point{right, bottom}});
}

void RecordingCanvas::Ellipse(int left, int top, int right, int bottom)
{
    Record(Op::Ellipse, {Point{left, top}, Point{right, bottom}});
}

void RecordingCanvas::TextOut(int x, int y, const std::string& text)
{
    Call& c = Record(Op::TextOut, {Point{x, y}});
    c.text = text;
    // Measured with the mapping at the time of the text, not of SelectFont: height -12 under a
    // vertical scale of 2 gives 24.
    c.fontPixels = c.mapping.LengthToDeviceY(c.font.height);
}

} // namespace zel
