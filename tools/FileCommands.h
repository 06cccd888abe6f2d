#pragma once
// zeltool's commands on measurement files: info, fit, report, import, fit-csv and plan. Each takes
// the words after its name and returns the process exit status: 0 done, 1 the analysis failed
// (its codes printed), 2 bad input (one line on `err`, no output file left behind).
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zel {

struct CausticPlot;
struct MeasurementReport;

int RunInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunFitCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunReportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunImportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunFitCsvCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// Stage positions that meet the ISO placement rule; 1 when none can.
int RunPlanCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Writes a built PDF report to a path; false with the reason. zeltool's Qt front end sets it
// once (tools/plot); without one, `zeltool report FILE.zel OUT.pdf` is refused.
using ReportRenderer = std::function<bool(const MeasurementReport& report, const std::string& path,
                                          std::string& error)>;
void SetReportRenderer(ReportRenderer render);

// Writes a built plot to a path; false with the reason.
using PlotRenderer =
    std::function<bool(const CausticPlot& plot, const std::string& path, std::string& error)>;
// zeltool plot FILE.zel OUT.png|svg|pdf [--axis x|y|both] [--weighted]: loads and fits the file,
// builds the caustic plot and hands it to `render`. 1 when a chosen axis has no fit (the plot
// is written all the same), 2 for bad input or a file that cannot be written.
int RunPlotCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const PlotRenderer& render);

} // namespace zel
