#include "platform/canvas/CanvasTypes.h"
#include "platform/canvas/SymbolFont.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

// The plot's mapping: window (1, 240) extent (108, 720) onto a 262 x 190 area, y upwards.
Mapping PlotMapping()
{
    Mapping m;
    m.windowOrg = {1, 240};
    m.windowExt = {108, 720};
    m.viewportOrg = {0, 190};
    m.viewportExt = {262, -190};
    return m;
}

TEST(MappingTest, AnisotropicMappingPlacesTheWindowCornersOnTheViewport)
{
    const Mapping m = PlotMapping();
    struct Case {
        Point logical;
        double x, y;
    } cases[] = {
        {{1, 240}, 0.0, 190.0},            // lower left of the data: bottom left pixel
        {{109, 960}, 262.0, 0.0},          // upper right: top right
        {{55, 600}, 131.0, 95.0},          // the middle
        {{0, 0}, -262.0 / 108.0, 253.333}, // outside the window maps outside the area
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(m.ToDeviceX(c.logical.x), c.x, 1e-3) << c.logical.x;
        EXPECT_NEAR(m.ToDeviceY(c.logical.y), c.y, 1e-3) << c.logical.y;
        EXPECT_NEAR(m.ToLogicalX(m.ToDeviceX(c.logical.x)), c.logical.x, 1e-9);
        EXPECT_NEAR(m.ToLogicalY(m.ToDeviceY(c.logical.y)), c.logical.y, 1e-9);
    }
    EXPECT_EQ(m.ToDevice({55, 600}), (Point{131, 95}));
}

TEST(MappingTest, LengthsScaleByTheExtentsAndZeroExtentsDoNotDivide)
{
    Mapping m = PlotMapping();
    EXPECT_NEAR(m.LengthToDeviceX(108), 262.0, 1e-9);
    EXPECT_NEAR(m.LengthToDeviceY(-12), 12.0 * 190.0 / 720.0, 1e-9); // magnitude
    m.windowExt = {0, 0};
    EXPECT_EQ(m.ToDeviceX(50), 0.0);
    EXPECT_EQ(m.ToDeviceY(50), 190.0);
    EXPECT_EQ(m.LengthToDeviceX(10), 0.0);
    const Mapping identity;
    EXPECT_EQ(identity.ToDevice({-7, 13}), (Point{-7, 13}));
}

TEST(SymbolFontTest, LatinLettersBecomeGreekAndTheRestStays)
{
    EXPECT_EQ(SymbolFontText("q"), "θ");
    EXPECT_EQ(SymbolFontText("Dl = 2p"), "Δλ = 2π");
    EXPECT_EQ(SymbolFontText("² (1.5)"), "² (1.5)");
}

} // namespace
} // namespace zel
