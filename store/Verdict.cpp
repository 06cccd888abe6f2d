/*
 * Compares measured values with their limits and puts the outcome into words and into the results
 * JSON. JudgeMeasurement gives a verdict with a list of reasons; JoinReasons makes the list one
 * text, the form in which VerdictText and WithVerdict take it. Nothing is kept between calls.
 */
#include "store/Verdict.h"

#include "record/JsonWriter.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace zel {
namespace {

std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

} // namespace

MeasurementVerdict JudgeMeasurement(const std::vector<StoredQuantity>& quantities,
                                    const std::vector<QuantityLimit>& limits)
{
    MeasurementVerdict verdict;
    if (limits.empty()) {
        return verdict;
    }
    // A pass stands until a limit fails. The loop goes on after a failure, so the reasons cover
    // all the limits.
    verdict.verdict = "pass";
    for (const QuantityLimit& limit : limits) {
        for (const char* axis : {"x", "y"}) {
            if (limit.axis != axis && limit.axis != "both") {
                continue;
            }
            const StoredQuantity* found = nullptr;
            for (const StoredQuantity& q : quantities) {
                if (q.quantity == limit.quantity && q.axis == axis) {
                    // If a quantity is there twice for an axis, the last one counts.
                    found = &q;
                }
            }
            const std::string name = limit.quantity + " " + axis;
            if (found == nullptr || !std::isfinite(found->value)) {
                verdict.verdict = "fail";
                verdict.reasons.push_back(name + " not measured");
                continue;
            }
            double guard = 0.0;
            if (limit.guardSigma > 0.0) {
                // A NaN guard would make both comparisons below false and let the value pass, so a
                // missing σ has to fail here.
                if (!std::isfinite(found->sigma)) {
                    verdict.verdict = "fail";
                    verdict.reasons.push_back(name + " has no σ for its guard band");
                    continue;
                }
                guard = limit.guardSigma * found->sigma;
            }
            const std::string band =
                limit.guardSigma > 0.0 ? " with " + Number(limit.guardSigma) + " σ guard" : "";
            if (found->value - guard < limit.min) {
                verdict.verdict = "fail";
                verdict.reasons.push_back(name + " " + Number(found->value) + " < " +
                                          Number(limit.min) + " (min" + band + ")");
            }
            // With a maximum of 1.3 and guardSigma 2, a value of 1.25 with σ 0.03 fails, since
            // 1.25 + 0.06 is 1.31. The reason shows 1.25, the value without its guard.
            if (found->value + guard > limit.max) {
                verdict.verdict = "fail";
                verdict.reasons.push_back(name + " " + Number(found->value) + " > " +
                                          Number(limit.max) + " (max" + band + ")");
            }
        }
    }
    return verdict;
}

std::string JoinReasons(const std::vector<std::string>& reasons)
{
    std::string text;
    for (const std::string& r : reasons) {
        text += (text.empty() ? "" : "; ") + r;
    }
    return text;
}

std::string VerdictText(const std::string& verdict, const std::string& reasons)
{
    return verdict == "fail" ? "fail: " + reasons : verdict;
}

std::string WithVerdict(std::string resultsJson, const std::string& verdict,
                        const std::string& reasons)
{
    // The closing brace has to be the last character for the check and the pop_back below.
    while (!resultsJson.empty() && (resultsJson.back() == '\n' || resultsJson.back() == ' ')) {
        resultsJson.pop_back();
    }
    if (resultsJson.empty() || resultsJson.back() != '}') {
        return resultsJson;
    }
    std::ostringstream object;
    JsonWriter j(object);
    j.BeginObject();
    j.Key("verdict").String(verdict);
    j.Key("reasons").String(reasons);
    j.EndObject();
    resultsJson.pop_back();
    // An empty object takes no comma before its first key.
    const std::size_t last = resultsJson.find_last_not_of(" \n");
    // {"a":1} becomes {"a":1,"verdict":{...}}, while {} becomes {"verdict":{...}}.
    const bool empty = last != std::string::npos && resultsJson[last] == '{';
    return resultsJson + (empty ? "" : ",") + "\"verdict\":" + object.str() + "}";
}

} // namespace zel
