/*
 * Checks the four set-up values one after the other and gathers a phrase for each that fails, so
 * that one call reports every mistake.
 */
#include "record/LaserRanges.h"

#include <cmath>
#include <cstdio>

namespace zel {

namespace {

// `format` must hold a single conversion that takes a double; text beyond 159 characters is cut.
void Add(std::string& problems, const char* format, double value)
{
    char text[160];
    std::snprintf(text, sizeof text, format, value);
    problems += (problems.empty() ? "" : "; ") + std::string(text);
}

} // namespace

std::string LaserSetUpOutOfRange(float wavelengthNm, float laserLensMm, float lensScanHeadMm,
                                 float focalLengthMm)
{
    std::string problems;
    // The range test is negated as a whole because a NaN fails every comparison and so lands among
    // the problems.
    if (!(wavelengthNm >= kShortestWavelengthNm && wavelengthNm <= kLongestWavelengthNm)) {
        Add(problems, "the wavelength %g nm is not between 150 and 20000 nm", wavelengthNm);
    }
    if (!(laserLensMm >= 0.0f && laserLensMm <= kLongestBenchDistanceMm)) {
        Add(problems, "the laser-lens distance %g mm is not between 0 and 10000 mm", laserLensMm);
    }
    if (!(lensScanHeadMm >= 0.0f && lensScanHeadMm <= kLongestBenchDistanceMm)) {
        Add(problems, "the lens-scan head distance %g mm is not between 0 and 10000 mm",
            lensScanHeadMm);
    }
    // There is no upper limit here, so infinity needs its own test.
    if (!(focalLengthMm >= kShortestFocalLengthMm && std::isfinite(focalLengthMm))) {
        Add(problems, "the focal length %g mm is not a finite length of 1 mm or more",
            focalLengthMm);
    }
    return problems;
}

} // namespace zel
