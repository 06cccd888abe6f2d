#pragma once
// What the form says of the ISO results' worth: the status-line text after an ISO Measure &
// Compute or Recompute (the M² with its uncertainty and the placement verdict of each axis) and
// the tooltip of each M² cell (every result with its uncertainty, the verdict and the counts).
// Computed from the document's record with its weighted-fit flag; plain texts.
#include <string>

namespace zel {

class DocumentData;

// "X: M² 1.316 ± 0.010, meets ISO 11146 placement (13 locations: 5 within zR', 8 beyond
// 2·zR')   Y: …", with the window verdict of an axis whose beam fills or overfills the head's
// window; an axis without an M² says "X: no M²".
std::string IsoQualityStatusText(const DocumentData& doc);

// The status line's text when the form is at rest: on the ISO tab with its results shown (an
// axis at least with an M²) IsoQualityStatusText, otherwise the idle text "Ready...".
std::string RestingStatusText(const DocumentData& doc, bool isoTab, bool resultsShown);

// The tooltip of the M² cell of `axis` (0 X, 1 Y), one line per item.
std::string IsoQualityTooltip(const DocumentData& doc, int axis);

// The same for the Rayleigh results of `axis`: each with its uncertainty from the last run's
// readings (or why there is none), and whether Z0 is poorly determined.
std::string RayleighQualityTooltip(const DocumentData& doc, int axis);

} // namespace zel
