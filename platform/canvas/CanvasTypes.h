#pragma once
// The value types of two-dimensional drawing: colours, points, pens, brushes, font descriptions,
// the text-alignment flags and the anisotropic logical-to-device mapping. Plain C++, no window
// system; the Canvas interface and its implementations build on them.
#include <cstdint>
#include <string>

namespace zel {

struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

constexpr Colour Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return Colour{r, g, b};
}

inline constexpr Colour kBlack = Rgb(0, 0, 0);
inline constexpr Colour kWhite = Rgb(255, 255, 255);

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int cx = 0;
    int cy = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Corners in the coordinates of the call (logical units under a mapping); right and bottom
// are exclusive for FillRect, as in the platform's filled rectangles.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

enum class PenStyle { Solid, Dash, Dot, DashDot, Null };

// Width in logical units; 0 is one device pixel whatever the mapping.
struct Pen {
    Colour colour = kBlack;
    int width = 0;
    PenStyle style = PenStyle::Solid;
    friend bool operator==(const Pen&, const Pen&) = default;
};

// Fills the inside of rectangles and ellipses; a hollow brush leaves it as it is.
struct Brush {
    Colour colour = kWhite;
    bool hollow = false;
    friend bool operator==(const Brush&, const Brush&) = default;
};

// A font by description. Height as the platform's font creation takes it, in logical units of
// the mapping in force when the font is selected: negative gives the character height,
// positive the cell height. Weight 0 is the face's default, 400 normal, 700 bold.
struct FontDescription {
    std::string face;
    int height = 0;
    int weight = 0;
    bool italic = false;
    friend bool operator==(const FontDescription&, const FontDescription&) = default;
};

// Text alignment flags: one horizontal (left, right, centre) or-ed with one vertical (top,
// bottom, baseline) choice; they say which point of the text lies at the reference point.
enum TextAlign : unsigned {
    TA_LEFT = 0,
    TA_RIGHT = 2,
    TA_CENTER = 6,
    TA_TOP = 0,
    TA_BOTTOM = 8,
    TA_BASELINE = 24,
};
inline constexpr unsigned kTextAlignHorizontalMask = 6;
inline constexpr unsigned kTextAlignVerticalMask = 24;

enum class BackgroundMode { Opaque, Transparent };

// The anisotropic mapping of logical coordinates to device pixels:
//   device = (logical - windowOrg) * viewportExt / windowExt + viewportOrg, per axis.
// The default maps each logical unit to one pixel. An axis whose window extent is 0 maps every
// logical value to the viewport origin.
struct Mapping {
    Point windowOrg{0, 0};
    Size windowExt{1, 1};
    Point viewportOrg{0, 0};
    Size viewportExt{1, 1};

    double ToDeviceX(double x) const;
    double ToDeviceY(double y) const;
    double ToLogicalX(double x) const;
    double ToLogicalY(double y) const;
    // Rounded to the nearest pixel.
    Point ToDevice(Point logical) const;
    // Device length of a horizontal or vertical logical length (its magnitude).
    double LengthToDeviceX(double length) const;
    double LengthToDeviceY(double length) const;

    friend bool operator==(const Mapping&, const Mapping&) = default;
};

} // namespace zel
