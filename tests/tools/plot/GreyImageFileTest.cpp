// Camera frames read from the files zeltool widths takes: 8- and 16-bit grey PNG, TIFF and PGM
// come back pixel for pixel at their depth; a colour frame is refused, grey stored as colour is
// taken.
#include "tools/plot/GreyImageFile.h"

#include <QImage>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace zel {
namespace {

namespace fs = std::filesystem;

class GreyImageFileTest : public ::testing::Test {
protected:
    // Set anew for each test, since GoogleTest builds a new fixture object every time; the path
    // stays the same within one process.
    fs::path folder = fs::temp_directory_path() / ("zel-grey-" + std::to_string(getpid()));
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }
    std::string Path(const char* name) const { return (folder / name).string(); }
};

// A ramp that uses the high byte and the low byte of 16-bit pixels alike.
std::uint16_t Value(int x, int y, int bits)
{
    // Value(11, 5, 16) is 10747 + 655 + 7 = 11409, or 0x2C91, so swapped or dropped bytes show up.
    // At 8 bits the same pixel is 0x91, 145. The largest value in a 37 × 23 frame is 38061, so 16
    // bits never wrap.
    const unsigned v = static_cast<unsigned>(x * 977 + y * 131 + 7);
    return static_cast<std::uint16_t>(bits == 16 ? v % 65536 : v % 256);
}

TEST_F(GreyImageFileTest, GreyFramesReadBackPixelForPixel)
{
    // 37 is no multiple of four, so QImage pads its rows (37 bytes to 40, 74 to 76). A reader that
    // copied the padding along would shift every row after the first.
    const int w = 37, h = 23;
    struct Case {
        const char* name;
        int bits;
    };
    for (const Case c : {Case{"deep.png", 16}, Case{"deep.tif", 16}, Case{"byte.png", 8},
                         Case{"byte.tif", 8}, Case{"byte.pgm", 8}}) {
        SCOPED_TRACE(c.name);
        QImage image(w, h, c.bits == 16 ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (c.bits == 16) {
                    // Grayscale16 keeps its samples as 16-bit words in the machine's own byte
                    // order, hence the cast of the row pointer.
                    reinterpret_cast<std::uint16_t*>(image.scanLine(y))[x] = Value(x, y, 16);
                } else {
                    image.scanLine(y)[x] = static_cast<uchar>(Value(x, y, 8));
                }
            }
        }
        // Qt picks the encoder by extension; TIFF comes from its image formats plugin, without
        // which the .tif cases stop here.
        ASSERT_TRUE(image.save(QString::fromStdString(Path(c.name))));
        GreyImage read;
        std::string error;
        ASSERT_TRUE(LoadGreyImage(Path(c.name), read, error)) << error;
        EXPECT_EQ(read.bits, c.bits);
        ASSERT_EQ(read.width, w);
        ASSERT_EQ(read.height, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Pixels are expected row by row without padding. ASSERT stops at the first wrong
                // one instead of reporting up to 851.
                ASSERT_EQ(read.pixels[static_cast<std::size_t>(y) * w + x], Value(x, y, c.bits))
                    << x << "," << y;
            }
        }
    }

    // A 12-bit PGM as cameras' tools write it: maxval 4095, big-endian samples.
    {
        // The enclosing block closes the stream, so the file is complete on disk before it is
        // read.
        std::ofstream pgm(Path("deep.pgm"), std::ios::binary);
        pgm << "P5\n# a camera frame\n" << w << " " << h << "\n4095\n";
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // For pixel (11, 5) this is 11409 % 4096 = 3217, or 0xC91, written as the bytes
                // 0x0C and 0x91.
                const std::uint16_t v = Value(x, y, 16) % 4096;
                pgm.put(static_cast<char>(v >> 8)).put(static_cast<char>(v & 0xFF));
            }
        }
    }
    GreyImage read;
    std::string error;
    ASSERT_TRUE(LoadGreyImage(Path("deep.pgm"), read, error)) << error;
    // The depth follows from the maxval of 4095, not from the two bytes each sample takes.
    EXPECT_EQ(read.bits, 12);
    ASSERT_EQ(read.pixels.size(), static_cast<std::size_t>(w * h));
    EXPECT_EQ(read.pixels[5 * w + 11], Value(11, 5, 16) % 4096);
    // The last pixel is right only if the header, with its comment line, was skipped to the exact
    // byte.
    EXPECT_EQ(read.pixels[w * h - 1], Value(w - 1, h - 1, 16) % 4096);
}

TEST_F(GreyImageFileTest, ColourIsRefusedAndGreyAsColourIsTaken)
{
    QImage colour(8, 8, QImage::Format_RGB32);
    colour.fill(QColor(200, 40, 40));
    ASSERT_TRUE(colour.save(QString::fromStdString(Path("colour.png"))));
    GreyImage read;
    std::string error;
    EXPECT_FALSE(LoadGreyImage(Path("colour.png"), read, error));
    EXPECT_EQ(error, "a colour image: the widths need a monochrome frame");

    colour.fill(QColor(90, 90, 90));
    ASSERT_TRUE(colour.save(QString::fromStdString(Path("grey.png"))));
    ASSERT_TRUE(LoadGreyImage(Path("grey.png"), read, error)) << error;
    EXPECT_EQ(read.bits, 8);
    // Index 10 is column 2 of row 1 in a frame 8 pixels wide.
    EXPECT_EQ(read.pixels[10], 90);

    EXPECT_FALSE(LoadGreyImage(Path("none.png"), read, error));
    EXPECT_EQ(error.rfind("not a readable image (", 0), 0u) << error;
}

} // namespace
} // namespace zel
