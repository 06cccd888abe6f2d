#pragma once
// One rule for inputs that are surely in another unit than the one zeltool reads: a wavelength
// below 150 nm or above 20 µm (µm or pm typed for nm), a focal length below 1 mm (metres typed
// for mm), beam widths below 10 µm or above 50 mm (mm or nm typed for µm). Each check gives the
// problem with the likely unit, or an empty text; the commands refuse such input unless --force.
#include "record/LaserRanges.h"

#include <optional>
#include <string>
#include <vector>

namespace zel {

inline constexpr float kLowestPlausibleWavelengthNm = kShortestWavelengthNm;
inline constexpr float kHighestPlausibleWavelengthNm = kLongestWavelengthNm;
inline constexpr float kLowestPlausibleFocalMm = kShortestFocalLengthMm;
inline constexpr float kLowestPlausibleWidthUm = 10.0f;
inline constexpr float kHighestPlausibleWidthUm = 50000.0f;

// The wavelength (nm) and the focal length (mm), each when given; the texts name them by the
// options (or arguments) that took them.
std::string ImplausibleSetUp(std::optional<float> wavelengthNm, std::optional<float> focalMm,
                             const char* wavelengthName = "--wavelength",
                             const char* focalName = "--focal");

// Widths in µm; values that are not above 0 (a width not measured) are not judged.
std::string ImplausibleWidths(const std::vector<float>& widthsUm);

} // namespace zel
