#pragma once
// Reads a monochrome camera frame from a PNG, TIFF or PGM file for zeltool widths, with Qt's
// image reader (binary PGM with tools/PgmFile, which keeps 16 bits and the maxval's depth):
// 16-bit grey stays 16 bits, every other grey (or colour with equal channels) becomes 8 bits;
// a colour frame is refused.
#include "tools/WidthsCommand.h"

#include <string>

namespace zel {

bool LoadGreyImage(const std::string& path, GreyImage& image, std::string& error);

} // namespace zel
