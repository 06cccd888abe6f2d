/*
 * Turns doubles into SQL text and back: 17 significant digits return the same double, while a
 * value that is not finite goes in as NULL and comes out as NaN.
 */
#include "store/SqlConnection.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zel {

SqlValue SqlValue::Number(double value)
{
    if (!std::isfinite(value)) {
        return Null();
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return Text(text);
}

double SqlValue::AsNumber() const
{
    if (kind != Kind::Text || data.empty()) {
        return std::nan("");
    }
    char* end = nullptr;
    const double value = std::strtod(data.c_str(), &end);
    return end != nullptr && *end == '\0' ? value : std::nan("");
}

} // namespace zel
