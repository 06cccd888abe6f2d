// A camera frame from an untrusted binary PGM file, and its ISO widths.
#include "record/ImageWidths.h"
#include "tests/fuzz/FuzzInput.h"
#include "tools/PgmFile.h"

#include <cmath>

// Parses the bytes as a PGM image, checks the parsed image, then passes it to the width
// calculation as a frame; a refusal at either stage is fine if it gives a reason, and a broken
// rule traps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zel::GreyImage image;
    std::string error;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!zel::ParseBinaryPgm(bytes, image, error)) {
        if (error.empty()) {
            zel::fuzz::Broken("a refused frame without a reason");
        }
        return 0;
    }
    // The depth test also keeps the shift below within range.
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height ||
        image.bits < 1 || image.bits > 16) {
        zel::fuzz::Broken("a frame whose size or depth does not fit its pixels");
    }
    for (const std::uint16_t v : image.pixels) {
        // At 12 bits the limit is 4095, so 4096 traps.
        if (v > (1u << image.bits) - 1u) {
            zel::fuzz::Broken("a pixel deeper than its frame");
        }
    }
    zel::ImageFrame frame;
    frame.width = image.width;
    frame.height = image.height;
    frame.pixelUm = 5.5;
    // A view, not a copy: image must outlive frame.
    frame.pixels = std::span<const std::uint16_t>(image.pixels);
    frame.fullScale = zel::FullScaleOfBits(image.bits);
    const zel::ImageWidthsResult r = zel::IsoImageWidths(frame);
    // Traps when ok comes with a refusal text, or not ok without one.
    if (r.ok != r.refusal.empty()) {
        zel::fuzz::Broken("widths that are both given and refused, or neither");
    }
    if (r.ok && !(std::isfinite(r.diameterXUm) && r.diameterXUm > 0.0 &&
                  std::isfinite(r.diameterYUm) && r.diameterYUm > 0.0)) {
        zel::fuzz::Broken("widths given that are not positive numbers");
    }
    return 0;
}
