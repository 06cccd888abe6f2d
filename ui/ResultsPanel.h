#pragma once
// The results grid of the ISO M² and Rayleigh M² tabs: the texts of the twelve value cells
// from the document's ISO or Rayleigh results, and their text colour (a column turns dark red
// when its M² is below 0.97). Reads DocumentData; writes the control model.
#include "platform/canvas/CanvasTypes.h"
#include "platform/forms/ControlModel.h"

#include <optional>
#include <string>
#include <vector>

namespace zel {

class DocumentData;

// Magnitude below which a result shows as an empty cell (the single-precision epsilon).
inline constexpr float kSmallestShown = 1.1920929e-07f;
inline constexpr float kM2WarningThreshold = 0.97f;
inline constexpr Colour kWarningTextColour = Rgb(192, 0, 0);

struct ResultCell {
    int id;
    std::string text;
    // Shown when the pointer rests on the cell; "poorly determined" beside a Rayleigh Z0 that
    // the waist grid cannot fix (the cell is too narrow to say it).
    std::string tooltip;
};

// The twelve value cells in the order they are filled (X column, then Y), with their texts:
// from m_iso when `isoTab`, else from m_ray; empty unless `showNumbers` and the stored value
// (for a quotient, its numerator and its denominator) reaches kSmallestShown.
std::vector<ResultCell> ResultCellTexts(const DocumentData& doc, bool isoTab, bool showNumbers);

// UpdateResults: the grid's title and every value cell; numbers appear only when both
// `resultsValid` and `show` are true. The column is chosen by the selected tab. With numbers on
// the ISO tab the two M² cells get the results' uncertainties and placement as tooltips.
void UpdateResults(ControlModel& model, const DocumentData& doc, bool resultsValid, bool show);

// The text colour to paint control `id` with: for the value cells, dark red when 0.97 is
// greater than the M² of the cell's axis (of the tab's method), else black; nothing for any
// other control (it keeps the default colours).
std::optional<Colour> ResultCellColour(int id, const DocumentData& doc, bool isoTab);

} // namespace zel
