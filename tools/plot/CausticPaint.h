#pragma once
// Inside zeltool's Qt front end: the caustic plot painted on any QPainter, in logical
// coordinates 0..kCausticPlotWidth × 0..kCausticPlotHeight (the caller maps them onto its page).
#include "tools/CausticPlot.h"

#include <string>

class QByteArray;
class QPainter;

namespace zel {

void PaintCausticPlot(QPainter& painter, const CausticPlot& plot);

} // namespace zel
