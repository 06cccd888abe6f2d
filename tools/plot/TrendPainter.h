#pragma once
// zeltool's Qt front end for the control chart of a stored quantity: drawn with QPainter into
// PNG, SVG or PDF by the file's extension. A QGuiApplication must exist (fonts). No Qt types in
// this header.
#include "tools/TrendChart.h"

#include <string>

namespace zel {

// Writes `chart` to `path`. False with the reason when the extension is none of png, svg, pdf
// or the file cannot be written; no file is left behind then.
bool RenderTrendChart(const TrendChart& chart, const std::string& path, std::string& error);

} // namespace zel
