#pragma once
// Binary PGM (P5) frames as camera tools write them, 8 or 16 bits deep: Qt's reader narrows 16-bit
// ones to 8 bits, so zeltool widths reads them itself. Plain C++.
#include "tools/WidthsCommand.h"

#include <string>
#include <string_view>

namespace zel {

// Whether `bytes` begin as a binary PGM does ("P5").
bool LooksLikeBinaryPgm(std::string_view bytes);

// Parses a whole P5 file: header fields separated by white space (with '#' comments), a maxval
// of 1 to 65535, then width × height samples (one byte each up to maxval 255, else two,
// most significant first). The image's bits are those of the maxval (4095: 12). False with the
// reason for a header or a size that does not fit, or a sample above the maxval.
bool ParseBinaryPgm(std::string_view bytes, GreyImage& image, std::string& error);

} // namespace zel
