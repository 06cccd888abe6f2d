// Binary PGM headers and samples, whole and cut at awkward places.
#include "tools/PgmFile.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(PgmFile, ReadsHeadersWithCommentsAndBothSampleSizes)
{
    GreyImage image;
    std::string error;
    // Six samples of two bytes, high byte first: 03 ff is 1023 and 02 00 is 512. The explicit
    // length 12 keeps the zero bytes, since a bare literal would stop at the first.
    const std::string deep = std::string("P5 # made by a camera\n3 2\n# depth\n1023\n") +
                             std::string("\x00\x01\x03\xff\x02\x00\x00\x00\x01\x00\x00\x07", 12);
    ASSERT_TRUE(ParseBinaryPgm(deep, image, error)) << error;
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    // 1023 is 2^10 − 1, so the depth follows from maxval, not from the 16 bits each sample
    // occupies.
    EXPECT_EQ(image.bits, 10);
    EXPECT_EQ(image.pixels, (std::vector<std::uint16_t>{1, 1023, 512, 0, 256, 7}));

    const std::string byte = std::string("P5\n2 2 255\n") + std::string("\x00\x80\xff\x01", 4);
    // `image` still holds the 3 x 2 picture, so this parse must replace its pixels, not append to
    // them.
    ASSERT_TRUE(ParseBinaryPgm(byte, image, error)) << error;
    EXPECT_EQ(image.bits, 8);
    EXPECT_EQ(image.pixels, (std::vector<std::uint16_t>{0, 128, 255, 1}));
}

TEST(PgmFile, RefusesWhatDoesNotFit)
{
    const std::string whole = std::string("P5\n3 2\n65535\n") + std::string(12, '\x01');
    // In the last case 03 e8 is exactly 1000 and passes; 03 e9, 1001, is what gets refused.
    const struct {
        std::string bytes;
        const char* says;
    } cases[] = {
        {"P2\n1 1\n255\n0", "not a binary PGM"},
        {"P5\n3", "a PGM header that does not give"},
        {"P5\n3 2\n70000\n", "a PGM header that does not give"},
        {"P5\n0 2\n255\n", "a PGM header that does not give"},
        {"P5\n3 x\n255\n", "a PGM header that does not give"},
        {"P5\n99999999999 1\n255\n", "a PGM header that does not give"},
        {"P5\n3 2\n255", "a PGM header that does not give"},
        {whole.substr(0, whole.size() - 1), "the PGM file ends before its 3 x 2 pixels"},
        {std::string("P5\n2 1\n1000\n\x03\xe8\x03\xe9", 16),
         "the PGM file has a sample above its maxval 1000"},
    };
    for (const auto& c : cases) {
        GreyImage image;
        std::string error;
        EXPECT_FALSE(ParseBinaryPgm(c.bytes, image, error)) << c.says;
        // rfind from position 0 matches only a prefix, so the message may continue after `says`.
        EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
    }
    GreyImage image;
    std::string error;
    // Shows that the cut case fails only for its missing last byte.
    EXPECT_TRUE(ParseBinaryPgm(whole, image, error)) << error;
}

} // namespace
} // namespace zel
