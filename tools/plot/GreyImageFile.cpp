#include "tools/plot/GreyImageFile.h"

#include "tools/PgmFile.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cstring>

namespace zel {

bool LoadGreyImage(const std::string& path, GreyImage& image, std::string& error)
{
    // Qt narrows 16-bit PGM to 8 bits: binary PGM is read here.
    QFile file(QString::fromStdString(path));
    if (file.open(QIODevice::ReadOnly) && file.peek(2) == "P5") {
        const QByteArray bytes = file.readAll();
        return ParseBinaryPgm(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), image,
            error);
    }
    QImageReader reader(QString::fromStdString(path));
    QImage read = reader.read();
    if (read.isNull()) {
        error = "not a readable image (" + reader.errorString().toStdString() + ")";
        return false;
    }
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
