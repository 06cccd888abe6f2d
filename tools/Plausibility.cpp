/*
 * Compares a set-up or a list of widths with fixed limits and words the first problem found as a
 * question about the unit. The text doubles as the yes or no: empty means no objection.
 */
#include "tools/Plausibility.h"

#include <cstdio>

namespace zel {
namespace {

std::string Number(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

} // namespace

std::string ImplausibleSetUp(std::optional<float> wavelengthNm, std::optional<float> focalMm,
                             const char* wavelengthName, const char* focalName)
{
    // A value not given is skipped. The wavelength comes first, so a wrong focal length shows only
    // once the wavelength is in range.
    if (wavelengthNm && *wavelengthNm < kLowestPlausibleWavelengthNm)
        return "the wavelength " + Number(*wavelengthNm) +
               " nm is below 150 nm: was it written in µm? " + wavelengthName + " is read in nm";
    if (wavelengthNm && *wavelengthNm > kHighestPlausibleWavelengthNm)
        return "the wavelength " + Number(*wavelengthNm) +
               " nm is above 20 µm: was it written in pm or Å? " + wavelengthName +
               " is read in nm";
    if (focalMm && *focalMm < kLowestPlausibleFocalMm)
        return "the focal length " + Number(*focalMm) +
               " mm is below 1 mm: was it written in metres? " + focalName + " is read in mm";
    return {};
}

std::string ImplausibleWidths(const std::vector<float>& widthsUm)
{
    int below = 0, above = 0;
    float smallest = 0.0f, largest = 0.0f;
    for (const float w : widthsUm) {
        // Written as a negation so that NaN is skipped along with zero and negative widths.
        if (!(w > 0.0f))
            continue;
        // The count rises for each narrow width, and its old value 0 lets the first one set
        // `smallest`: 5, 3 and 200 give a count of 2 and a smallest of 3.
        if (w < kLowestPlausibleWidthUm && (below++ == 0 || w < smallest))
            smallest = w;
        if (w > kHighestPlausibleWidthUm && (above++ == 0 || w > largest))
            largest = w;
    }
    // When a list has both kinds, the narrow widths are the ones reported.
    if (below > 0)
        return std::to_string(below) + (below == 1 ? " width is" : " widths are") +
               " below 10 µm (smallest " + Number(smallest) +
               "): were they written in mm? Widths are read in µm";
    if (above > 0)
        return std::to_string(above) + (above == 1 ? " width is" : " widths are") +
               " above 50 mm (largest " + Number(largest) +
               "): were they written in nm? Widths are read in µm";
    return {};
}

} // namespace zel
