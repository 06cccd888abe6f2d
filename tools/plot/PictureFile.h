#pragma once
// A picture drawn with QPainter into a PNG (QImage), an SVG (QSvgGenerator) or a PDF
// (QPdfWriter) chosen by the file's extension, in memory first and then written by the one
// atomic writer, which replaces only a regular file (or creates one) and leaves the old picture
// whole when anything fails.
#include <functional>
#include <string>

class QPainter;

class QByteArray;

namespace zel {

struct PictureSize {
    double width = 1000.0; // logical pixels of 1/96 inch
    double height = 700.0;
    double dpi = 96.0; // a PNG's resolution: pixels = logical × dpi / 96
};

// Paints with `paint` (on logical coordinates 0..width × 0..height) into `path`. False with the
// reason when the extension is none of png, svg, pdf (any case) or the file cannot be written;
// no file is left behind then.
// Writes what was drawn into memory to `path` with WriteWholeFileAtomically; false with the
// writer's reason.
bool WriteDrawnFile(const std::string& path, const QByteArray& bytes, std::string& error);

bool WritePicture(const std::string& path, const PictureSize& size, const std::string& title,
                  const std::function<void(QPainter&)>& paint, std::string& error);

} // namespace zel
