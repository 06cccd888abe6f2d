#pragma once
// The PDF measurement report on A4 pages: page 1 the set-up, the results of both methods with
// their σ and verdicts (with the laser type's verdict when the results store holds limits for
// it), and the caustic plot; page 2 the measured widths. Written with
// QPdfWriter; a QGuiApplication must exist (fonts). No Qt types in this header.
#include "tools/MeasurementReport.h"

#include <string>

namespace zel {

class DocumentData;

// The widths table holds at most this many locations (one page); a note names the rest.
inline constexpr std::size_t kReportWidthRows = 120;

// Writes `report` to `path` as PDF, drawn in memory and then written with
// WriteWholeFileAtomically (what it refuses, this refuses). False with the reason when the file
// cannot be written; what stood at `path` is left as it was then.
bool RenderMeasurementReport(const MeasurementReport& report, const std::string& path,
                             std::string& error);

// The report of `doc`'s record, fitted with its weighted-fit flag: what the window's "Save
// report" and the automation method SaveReport write.
bool SaveMeasurementReport(const DocumentData& doc, const std::string& path, std::string& error);

} // namespace zel
