#pragma once
// Pass or fail of a measurement against its laser type's limits: per quantity and axis a minimum
// and a maximum, optionally narrowed by a guard band of k σ (a value passes only when it lies
// inside the limits by k times its σ). Plain arithmetic, no database.
#include "store/StoredMeasurement.h"

#include <limits>
#include <string>
#include <vector>

namespace zel {

struct QuantityLimit {
    std::string laserType;
    std::string quantity; // as StoredQuantity::quantity
    std::string axis;     // "x", "y" or "both"
    double min = -std::numeric_limits<double>::infinity();
    double max = std::numeric_limits<double>::infinity();
    double guardSigma = 0.0;
};

struct MeasurementVerdict {
    // "pass", "fail", or "no limits" when the laser type has none.
    std::string verdict = "no limits";
    // One line a failed or unjudged limit: "m2 x 1.412 > 1.3 (max)".
    std::vector<std::string> reasons;
};

MeasurementVerdict JudgeMeasurement(const std::vector<StoredQuantity>& quantities,
                                    const std::vector<QuantityLimit>& limits);

// The reasons as one text, "; " between them.
std::string JoinReasons(const std::vector<std::string>& reasons);

// The verdict as GetVerdict says it: "pass", "fail: " and the reasons, "no limits".
std::string VerdictText(const std::string& verdict, const std::string& reasons);

// The results document (one JSON object) with its verdict object added at the end:
// "verdict": {"verdict": "pass" | "fail" | "no limits", "reasons": "..."}. A text that is not
// an object is given back as it is.
std::string WithVerdict(std::string resultsJson, const std::string& verdict,
                        const std::string& reasons);

} // namespace zel
