#pragma once
// The physical ranges of a laser's set-up that the program takes from outside (automation's
// SetLaserProperties, zeltool's options): a wavelength from the deep ultraviolet to the far
// infrared, a focal length of at least a millimetre, and distances along a bench of at most ten
// metres. A value outside them is surely a mistake (another unit, a NaN) and is refused.
#include <string>

namespace zel {

inline constexpr float kShortestWavelengthNm = 150.0f;
inline constexpr float kLongestWavelengthNm = 20000.0f;
inline constexpr float kShortestFocalLengthMm = 1.0f;
inline constexpr float kLongestBenchDistanceMm = 10000.0f;

// What is out of range among the four values, as one text ("the wavelength nan nm is not
// between 150 and 20000 nm; ..."); empty when every value is finite and within its range.
std::string LaserSetUpOutOfRange(float wavelengthNm, float laserLensMm, float lensScanHeadMm,
                                 float focalLengthMm);

} // namespace zel
