#pragma once
// The content of the PDF measurement report: the laser and lens set-up, operator, laser type and
// time, the results of both methods with their σ, the verdicts, the caustic plot and the widths
// table, as texts ready to be laid out on A4 pages. Plain C++, computed from the record as
// zeltool fit computes it; tools/plot lays it out and writes the PDF.
#include "record/Parameters.h"
#include "record/RayleighUncertainty.h"
#include "tools/CausticPlot.h"

#include <string>
#include <vector>

namespace zel {

struct ProfileCompanion;

// One row of a table with a value for each axis.
struct ReportRow {
    std::string quantity; // "M²"
    std::string unit;     // "µm"; empty for none
    std::string x, y;
};

struct ReportSection {
    std::string heading; // "ISO 11146 method (unweighted fit, 13 locations)"
    std::vector<ReportRow> rows;
    std::vector<std::string> notes; // verdicts and remarks, one line each
};

struct MeasurementReport {
    std::string title = "Laser beam propagation: measurement report";
    std::vector<std::pair<std::string, std::string>> setUp; // label, value with its unit
    ReportSection iso, rayleigh;
    CausticPlot plot;
    std::vector<ReportRow> widths; // quantity: the stage position (mm); x, y: widths (µm)
    std::string footer;            // the program and version, where the meanings are explained
};

// The report of the record, the ISO fit weighted by 1/d² when `weighted`. With the Rayleigh
// run's readings of X and Y (two entries; from the run or the file's companion) the Rayleigh
// results carry their σ; with the profiles the run kept, it says when the record's clip-level
// widths read the beam wrong.
MeasurementReport BuildMeasurementReport(const CParameters& record, bool weighted,
                                         const RayleighReadings* readings = nullptr,
                                         const ProfileCompanion* profiles = nullptr);

} // namespace zel
