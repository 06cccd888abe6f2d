// zeltool plan --sweep on the example ISO measurement: slow through the placement's zones, fast
// between them, and the refusals.
#include "tools/SweepPlanCommand.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zel {
namespace {

const std::string kExample = std::string(ZEL_SOURCE_DIR) + "/examples/iso-measurement.zel";

TEST(SweepPlanCommand, PlansZonesAndRefusesWhatItCannotPlan)
{
    std::ostringstream out, err;
    ASSERT_EQ(RunSweepPlanCommand({"--sweep", kExample, "--planes", "100"}, out, err), 0)
        << err.str();
    const std::string text = out.str();
    EXPECT_NE(text.find("and back, 100 planes per axis at 20.0 Hz"), std::string::npos) << text;
    // Slow, fast, slow, fast, slow: the far zone, the gap, the near zone, the gap, the far zone.
    std::size_t at = 0;
    for (const char* kind : {"slow", "fast", "slow", "fast", "slow"}) {
        at = text.find(std::string(" ") + kind + " ", at);
        ASSERT_NE(at, std::string::npos) << kind << "\n" << text;
        ++at;
    }
    EXPECT_EQ(text.find("runs once quickly"), std::string::npos)
        << "the file's fit gives the zones";
    EXPECT_TRUE(AsksForSweepPlan({"x.zel", "--sweep"}));
    EXPECT_FALSE(AsksForSweepPlan({"x.zel"}));

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {{"--sweep", kExample, "--planes", "5"}, 1, "at least 10 planes"},
        {{"--sweep", kExample, "--start", "300", "--end", "100"}, 1, "start before its end"},
        {{"--sweep", kExample, "--planes", "x"}, 2, "needs a number"},
        {{"--sweep", kExample, "--speed"}, 2, "unknown option --speed"},
        {{"--sweep"}, 2, "usage:"},
        {{"--sweep", "/nonexistent/file.zel"}, 2, "/nonexistent/file.zel"},
    };
    for (const Case& c : cases) {
        std::ostringstream o, e;
        EXPECT_EQ(RunSweepPlanCommand(c.args, o, e), c.code) << c.says;
        EXPECT_NE((o.str() + e.str()).find(c.says), std::string::npos) << o.str() << e.str();
    }
}

} // namespace
} // namespace zel
