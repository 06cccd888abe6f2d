#pragma once
// zeltool widths: the ISO 11146 widths of a saved camera frame (record/ImageWidths.h), as text
// or as JSON. The frame comes through a loader that the front end gives (Qt's image reader in
// tools/plot), so the command itself stays plain C++.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zel {

// A monochrome frame as a file holds it: 8 or 16 bits a pixel, row-major.
struct GreyImage {
    int width = 0;
    int height = 0;
    int bits = 8;
    std::vector<std::uint16_t> pixels;
};

// Reads the frame at `path`; false with the reason (unreadable, not monochrome).
using GreyImageLoader =
    std::function<bool(const std::string& path, GreyImage& image, std::string& error)>;

// zeltool widths IMAGE --pixel-um UM [--dark IMAGE] [--bits N] [--json]: 0 the widths, 1 the
// frame refused (the reason on `err`; --json writes it too), 2 bad input.
int RunWidthsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     const GreyImageLoader& load);

} // namespace zel
