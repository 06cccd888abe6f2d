#include "record/WindowVerdict.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

// Widths (µm) in a 9 mm window → the worst verdict and the text.
TEST(WindowVerdict, WidthsAgainstTheWindow)
{
    struct Case {
        std::vector<double> widths;
        double window;
        WindowFit worst;
        const char* text;
    };
    const Case cases[] = {
        {{900, 3590}, 9000, WindowFit::fits, "the beam stays within 40 % of the head's window"},
        {{900, 3600, 4400},
         9000,
         WindowFit::fills,
         "2 locations: the beam fills 40–49 % of the head's window; widths there read up to 0.6 % "
         "low"},
        {{900, 4000, 7000},
         9000,
         WindowFit::overfills,
         "2 locations: the beam overfills the head's window (44–78 %); widths there read low"},
        {{4500},
         9000,
         WindowFit::overfills,
         "1 location: the beam overfills the head's window (50 %); widths there read low"},
        {{900, -1}, 0, WindowFit::unknown, "window not known"},
    };
    for (const Case& c : cases) {
        const WindowCheck check = CheckWidthsInWindow(c.widths, c.window);
        EXPECT_EQ(check.worst, c.worst) << c.text;
        EXPECT_EQ(WindowVerdictText(check), c.text);
        EXPECT_EQ(check.perWidth.size(), c.widths.size());
    }
    // An unmeasured location (-1) has no verdict of its own and counts in none.
    const WindowCheck partial = CheckWidthsInWindow({-1.0, 5000.0}, 9000.0);
    EXPECT_EQ(partial.perWidth[0], WindowFit::unknown);
    EXPECT_EQ(partial.overfills, 1);
    EXPECT_EQ(partial.fits + partial.fills, 0);
}

} // namespace
} // namespace zel
