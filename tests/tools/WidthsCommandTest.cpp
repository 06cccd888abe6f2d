// zeltool widths over frames a fake loader hands it: the widths as text and JSON, the exit
// statuses of a refused frame and of bad input, and the full scale the options choose.
#include "tools/WidthsCommand.h"

#include "record/ImageWidths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

namespace zel {
namespace {

// A Gaussian spot of D4σ 2·w px (x) and 2·h px (y) over `black`, peaking at `peak`.
GreyImage Spot(int bits, double peak, double black = 20.0, double w = 30.0, double h = 22.0)
{
    GreyImage image;
    image.width = 320;
    image.height = 240;
    image.bits = bits;
    image.pixels.resize(320 * 240);
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const double u = (x - 161.3) / w, v = (y - 118.6) / h;
            image.pixels[static_cast<std::size_t>(y) * 320 + x] = static_cast<std::uint16_t>(
                std::lround(black + peak * std::exp(-2.0 * (u * u + v * v))));
        }
    }
    return image;
}

// The widths of `image` computed here directly, and the text's line for D4σ along an axis.
ImageWidthsResult Direct(const GreyImage& image)
{
    ImageFrame f;
    f.width = image.width;
    f.height = image.height;
    f.pixelUm = 5.5;
    f.pixels = std::span<const std::uint16_t>(image.pixels);
    f.fullScale = FullScaleOfBits(image.bits);
    return IsoImageWidths(f);
}

std::string Line(const char* axis, double um)
{
    char text[64];
    std::snprintf(text, sizeof text, "D4σ %s        %.2f µm\n", axis, um);
    return text;
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

class WidthsCommandTest : public ::testing::Test {
protected:
    std::map<std::string, GreyImage> files;

    Outcome Widths(std::vector<std::string> args)
    {
        std::ostringstream out, err;
        Outcome run;
        run.status = RunWidthsCommand(
            args, out, err, [this](const std::string& path, GreyImage& image, std::string& error) {
                const auto it = files.find(path);
                if (it == files.end()) {
                    error = "not a readable image (no such file)";
                    return false;
                }
                image = it->second;
                return true;
            });
        run.out = out.str();
        run.err = err.str();
        return run;
    }
};

TEST_F(WidthsCommandTest, GivesTheWidthsAsTextAndAsJson)
{
    files["spot.png"] = Spot(16, 3000.0);
    const Outcome text = Widths({"spot.png", "--pixel-um", "5.5"});
    ASSERT_EQ(text.status, 0) << text.err;
    // 2 w = 60 px of 5.5 µm, less the wings that whole counts lose.
    const ImageWidthsResult direct = Direct(files["spot.png"]);
    EXPECT_NEAR(direct.diameterXUm, 330.0, 0.5);
    EXPECT_NE(text.out.find(Line("x", direct.diameterXUm)), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(Line("y", direct.diameterYUm)), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("320 x 240 pixels of 5.500 µm, full scale 65535"), std::string::npos);

    const Outcome json = Widths({"spot.png", "--pixel-um=5.5", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, ImageWidthsToJson(direct) + "\n");
    EXPECT_EQ(json.out.rfind("{\"ok\":true,\"refusal\":null,", 0), 0u) << json.out;
}

// The full scale is the file's depth, or 2^N − 1 with --bits N: a 12-bit camera's 4095 in a
// 16-bit file saturates only when the file says 12 bits.
TEST_F(WidthsCommandTest, ARefusedFrameSaysWhyAndEndsWithOne)
{
    files["bright.tif"] = Spot(16, 5000.0);
    for (std::uint16_t& v : files["bright.tif"].pixels) {
        v = std::min<std::uint16_t>(v, 4095);
    }
    EXPECT_EQ(Widths({"bright.tif", "--pixel-um", "5.5"}).status, 0);
    const Outcome twelve = Widths({"bright.tif", "--pixel-um", "5.5", "--bits", "12"});
    EXPECT_EQ(twelve.status, 1);
    EXPECT_NE(twelve.err.find("bright.tif: refused: the frame is saturated ("), std::string::npos)
        << twelve.err;
    EXPECT_EQ(twelve.out, "");
    const Outcome json = Widths({"bright.tif", "--pixel-um", "5.5", "--bits", "12", "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find("\"ok\":false,\"refusal\":\"the frame is saturated ("),
              std::string::npos);
    EXPECT_NE(json.out.find("\"refusal_kind\":\"saturated\""), std::string::npos);

    files["byte.png"] = Spot(8, 255.0, 0.0);
    EXPECT_EQ(Widths({"byte.png", "--pixel-um", "5.5"}).status, 1);
}

TEST_F(WidthsCommandTest, BadInputEndsWithTwo)
{
    files["spot.pgm"] = Spot(16, 3000.0);
    files["small.pgm"] = Spot(16, 0.0);
    files["small.pgm"].width = 160;
    files["small.pgm"].height = 480;
    files["eight.pgm"] = Spot(8, 200.0);
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"spot.pgm"}, "--pixel-um needs the pixel pitch"},
        {{"spot.pgm", "--pixel-um", "0"}, "--pixel-um needs the pixel pitch"},
        {{"spot.pgm", "--pixel-um", "5.5", "--pixel-y-um", "x"}, "--pixel-y-um needs"},
        {{"missing.png", "--pixel-um", "5.5"}, "missing.png: not a readable image"},
        {{"spot.pgm", "--pixel-um", "5.5", "--bits", "17"}, "--bits takes a whole number"},
        {{"eight.pgm", "--pixel-um", "5.5", "--bits", "12"}, "deeper than the file's 8 bits"},
        {{"spot.pgm", "--pixel-um", "5.5", "--dark", "small.pgm"}, "the dark frame's size"},
        {{"spot.pgm", "spot.pgm", "--pixel-um", "5.5"}, "usage: zeltool widths IMAGE"},
        {{"spot.pgm", "--pixel-um", "5.5", "--colour"}, "unknown option --colour"},
    };
    for (const auto& c : cases) {
        const Outcome run = Widths(c.args);
        EXPECT_EQ(run.status, 2) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(WidthsCommandTest, ADarkFrameIsTheBackground)
{
    files["spot.png"] = Spot(16, 3000.0, 0.0);
    const ImageWidthsResult flat = Direct(files["spot.png"]);
    files["dark.png"] = Spot(16, 0.0, 0.0);
    // A background that rises across the frame, in the image and in its dark frame alike.
    for (auto* image : {&files["spot.png"], &files["dark.png"]}) {
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                image->pixels[static_cast<std::size_t>(y) * 320 + x] += 30 + x / 4;
            }
        }
    }
    const Outcome run = Widths({"spot.png", "--pixel-um", "5.5", "--dark", "dark.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(Line("x", flat.diameterXUm)), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(Line("y", flat.diameterYUm)), std::string::npos) << run.out;
}

} // namespace
} // namespace zel
