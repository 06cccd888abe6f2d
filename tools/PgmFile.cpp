/*
 * Turns the bytes of a P5 file into a GreyImage. ParseBinaryPgm checks the magic, moves one
 * position through the three header numbers with HeaderNumber, makes sure that the pixels are all
 * there, and only then fills the image. A failure leaves its reason in `error`; when the header or
 * the size is at fault, the image stays untouched.
 */
#include "tools/PgmFile.h"

#include <cctype>
#include <cstdint>

namespace zel {

bool LooksLikeBinaryPgm(std::string_view bytes)
{
    return bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '5';
}

namespace {

// The next header number at `pos`, past white space and comments; false when there is none or it
// exceeds `limit`.
bool HeaderNumber(std::string_view bytes, std::size_t& pos, unsigned long limit,
                  unsigned long& value)
{
    while (pos < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[pos]);
        if (c == '#') {
            while (pos < bytes.size() && bytes[pos] != '\n' && bytes[pos] != '\r') {
                ++pos;
            }
        } else if (std::isspace(c)) {
            ++pos;
        } else {
            break;
        }
    }
    if (pos >= bytes.size() || !std::isdigit(static_cast<unsigned char>(bytes[pos]))) {
        return false;
    }
    value = 0;
    while (pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos]))) {
        // `value` is at most `limit` before each step, so with the limits used here the product
        // cannot overflow, however many digits follow.
        value = value * 10 + static_cast<unsigned long>(bytes[pos] - '0');
        if (value > limit) {
            return false;
        }
        ++pos;
    }
    return true;
}

} // namespace

bool ParseBinaryPgm(std::string_view bytes, GreyImage& image, std::string& error)
{
    if (!LooksLikeBinaryPgm(bytes)) {
        error = "not a binary PGM (P5) file";
        return false;
    }
    std::size_t pos = 2;
    unsigned long width = 0, height = 0, maxval = 0;
    constexpr unsigned long kMaxSide = 65536;
    if (!HeaderNumber(bytes, pos, kMaxSide, width) || !HeaderNumber(bytes, pos, kMaxSide, height) ||
        !HeaderNumber(bytes, pos, 65535, maxval) || width == 0 || height == 0 || maxval == 0 ||
        pos >= bytes.size() || !std::isspace(static_cast<unsigned char>(bytes[pos]))) {
        error = "a PGM header that does not give width, height and a maxval of 1 to 65535";
        return false;
    }
    ++pos; // the single white space before the samples
    const std::size_t sample = maxval > 255 ? 2 : 1;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    // Dividing the bytes left, rather than multiplying `count` by the sample size, keeps a large
    // header from overflowing the test. Bytes after the last pixel are accepted.
    if ((bytes.size() - pos) / sample < count) {
        error = "the PGM file ends before its " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels";
        return false;
    }
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.bits = 1;
    // The smallest depth whose full scale reaches the maxval: 1000 gives 10 bits, as 511 is too
    // low and 1023 is enough.
    while ((1ul << image.bits) - 1 < maxval) {
        ++image.bits;
    }
    image.pixels.resize(count);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    for (std::size_t k = 0; k < count; ++k) {
        image.pixels[k] = static_cast<std::uint16_t>(
            sample == 2 ? (data[2 * k] << 8) | data[2 * k + 1] : data[k]);
        // A sample above the maxval would read above the frame's full scale.
        if (image.pixels[k] > maxval) {
            error = "the PGM file has a sample above its maxval " + std::to_string(maxval);
            // Width, height and bits are already set at this point, so a caller must go by the
            // return value.
            image.pixels.clear();
            return false;
        }
    }
    return true;
}

} // namespace zel
