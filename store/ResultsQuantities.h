#pragma once
// The numbers of a results document (the JSON that GetResults and zeltool fit --json write) that
// the store keeps as rows: per method section and axis each result with its σ.
#include "store/StoredMeasurement.h"

#include <string>
#include <vector>

namespace zel {

// The quantities of the section of `method` ("iso" or "rayleigh"; a sweep's results are in its
// "iso" section): m2, d0_um, z0_mm, theta_mrad, zr_mm per axis, with their "_sigma" (NaN when
// none). Empty when the text does not parse or the section holds no results.
std::vector<StoredQuantity> ResultsQuantities(const std::string& resultsJson,
                                              const std::string& method);

} // namespace zel
