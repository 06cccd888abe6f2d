#pragma once
// zeltool's Qt front end for the caustic plot: draws a CausticPlot with QPainter into a PNG
// (QImage), an SVG (QSvgGenerator) or a PDF (QPdfWriter), chosen by the file's extension, and
// the one call the window's "Save plot…" needs. A QGuiApplication must exist (fonts). No Qt
// types in this header.
#include "tools/CausticPlot.h"

#include <string>

namespace zel {

class DocumentData;

inline constexpr int kCausticPlotWidth = 1000; // logical pixels; PNG size, SVG view box
inline constexpr int kCausticPlotHeight = 700;

// Writes `plot` to `path` (.png, .svg or .pdf, any case). False with the reason when the
// extension is none of these or the file cannot be written; no file is left behind then.
bool RenderCausticPlot(const CausticPlot& plot, const std::string& path, std::string& error);

// The plot of both axes of `doc`'s ISO data, fitted with its weighted-fit flag, written to
// `path`: what the window's "Save plot…" writes for the current document.
bool SaveCausticPlot(const DocumentData& doc, const std::string& path, std::string& error);

} // namespace zel
