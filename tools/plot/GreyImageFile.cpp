/*
 * Turns an image file into rows of 16-bit grey samples with the depth they came from. The file is
 * read whole into memory, then its first two bytes choose the path: binary PGM goes to
 * ParseBinaryPgm, other data is decoded by Qt, refused when it holds colour and copied out. A
 * refusal comes back as false with the reason in `error`.
 */
#include "tools/plot/GreyImageFile.h"

#include "tools/PgmFile.h"

#include "platform/archive/WholeFile.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <cstring>

namespace zel {
namespace {

// A frame larger than any sensor's is no frame.
constexpr std::uint64_t kMaxImageBytes = 1ull << 30;

} // namespace

bool LoadGreyImage(const std::string& path, GreyImage& image, std::string& error)
{
    // Read once, by the reader that takes regular files only (a FIFO never blocks it).
    QByteArray bytes;
    try {
        const std::vector<std::uint8_t> file = ReadWholeFile(path, kMaxImageBytes);
        bytes = QByteArray(reinterpret_cast<const char*>(file.data()),
                           static_cast<qsizetype>(file.size()));
    } catch (const CFileException& e) {
        error = std::string("not a readable image (") + e.what() + ")";
        return false;
    }
    // Qt narrows 16-bit PGM to 8 bits: binary PGM is read here.
    if (bytes.startsWith("P5")) {
        return ParseBinaryPgm(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), image,
            error);
    }
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    QImage read = reader.read();
    if (read.isNull()) {
        error = "not a readable image (" + reader.errorString().toStdString() + ")";
        return false;
    }
    // Pixels of 48 bits or more carry at least 16 bits a channel, so grey stored as 64-bit RGBA
    // stays deep, while a 32-bit RGB frame goes to 8 bits.
    const bool deep = read.format() == QImage::Format_Grayscale16 || read.depth() >= 48;
    if (read.format() != QImage::Format_Grayscale16 && read.format() != QImage::Format_Grayscale8 &&
        !read.allGray()) {
        error = "a colour image: the widths need a monochrome frame";
        return false;
    }
    const QImage grey =
        read.convertToFormat(deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
    image.width = grey.width();
    image.height = grey.height();
    image.bits = deep ? 16 : 8;
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    // QImage pads its scan lines to a multiple of four bytes, so rows are copied singly: five
    // 8-bit pixels take eight bytes there but five samples here.
    for (int y = 0; y < image.height; ++y) {
        std::uint16_t* row = image.pixels.data() + static_cast<std::size_t>(y) * image.width;
        if (deep) {
            std::memcpy(row, grey.constScanLine(y), sizeof(std::uint16_t) * image.width);
        } else {
            const uchar* line = grey.constScanLine(y);
            for (int x = 0; x < image.width; ++x) {
                row[x] = line[x];
            }
        }
    }
    return true;
}

} // namespace zel
