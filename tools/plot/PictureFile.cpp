/*
 * Draws a picture through the caller's `paint` into a memory buffer as PNG, SVG or PDF and then
 * puts the finished bytes on disk in one step. WritePicture picks the format by the extension,
 * gives `paint` the same logical coordinates in all three, and hands the buffer to WriteDrawnFile
 * only when drawing succeeded, so a failed drawing does not touch the path.
 */
#include "tools/plot/PictureFile.h"

#include "platform/archive/WholeFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>

#include <cctype>
#include <cmath>

namespace zel {

namespace {

std::string Extension(const std::string& path)
{
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of('/');
    // A dot before the last slash belongs to a folder: `out.d/plot` gives an empty extension,
    // `out.d/plot.PNG` gives `png`.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

} // namespace

bool WritePicture(const std::string& path, const PictureSize& size, const std::string& title,
                  const std::function<void(QPainter&)>& paint, std::string& error)
{
    const std::string ext = Extension(path);
    // The picture is drawn into memory and written by the one atomic writer, which replaces only
    // a regular file (or creates one) and leaves the old plot whole when anything fails.
    QByteArray bytes;
    QBuffer file(&bytes);
    file.open(QIODevice::WriteOnly);
    const QRect logical(0, 0, static_cast<int>(std::lround(size.width)),
                        static_cast<int>(std::lround(size.height)));
    // At 192 dpi the scale is 2, so a 1000 × 700 picture becomes 2000 × 1400 pixels while `paint`
    // still works in 1000 × 700.
    const double scale = size.dpi / 96.0;
    bool ok = false;
    if (ext == "png") {
        QImage image(static_cast<int>(std::lround(size.width * scale)),
                     static_cast<int>(std::lround(size.height * scale)), QImage::Format_RGB32);
        if (image.isNull()) {
            error = "the picture is too large to draw: " + path;
            return false;
        }
        image.setDotsPerMeterX(static_cast<int>(std::lround(size.dpi / 0.0254)));
        image.setDotsPerMeterY(static_cast<int>(std::lround(size.dpi / 0.0254)));
        {
            // The image's pixels start uninitialised, so `paint` must cover the whole background.
            // The inner block ends the painter before the image is saved.
            QPainter painter(&image);
            painter.scale(scale, scale);
            paint(painter);
        }
        // Light compression: most of the cost of a PNG is zlib at its default level.
        ok = image.save(&file, "PNG", 80);
    } else if (ext == "svg") {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(logical.size());
        svg.setViewBox(logical);
        svg.setTitle(QString::fromStdString(title));
        QPainter painter;
        ok = painter.begin(&svg);
        if (ok) {
            paint(painter);
            // Ending the painter by hand lets a failure at the end of drawing reach `ok`; the
            // destructor would drop it.
            ok = painter.end();
        }
    } else if (ext == "pdf") {
        QPdfWriter pdf(&file);
        pdf.setTitle(QString::fromStdString(title));
        pdf.setCreator(QStringLiteral("zeltool"));
        pdf.setResolution(96);
        // The page holds the logical picture at 96 pixels per inch, without margins.
        pdf.setPageSize(QPageSize(QSizeF(size.width * 25.4 / 96.0, size.height * 25.4 / 96.0),
                                  QPageSize::Millimeter));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter;
        ok = painter.begin(&pdf);
        if (ok) {
            painter.setWindow(logical);
            // Stretches the logical rectangle over the whole page, so `paint` does not depend on
            // how the millimetre size rounds to pixels.
            painter.setViewport(QRect(0, 0, pdf.width(), pdf.height()));
            paint(painter);
            ok = painter.end();
        }
    } else {
        error = "the plot's file must end in .png, .svg or .pdf: " + path;
        return false;
    }
    if (!ok) {
        error = "cannot draw the plot for " + path;
        return false;
    }
    file.close();
    return WriteDrawnFile(path, bytes, error);
}

bool WriteDrawnFile(const std::string& path, const QByteArray& bytes, std::string& error)
{
    // Only CFileException becomes a false return; another exception would pass on to the caller.
    try {
        WriteWholeFileAtomically(
            path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const CFileException& e) {
        error = e.what();
        return false;
    }
    return true;
}

} // namespace zel
