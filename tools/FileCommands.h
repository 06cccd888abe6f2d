#pragma once
// zeltool's commands on measurement files: info, fit, report, import, fit-csv and plan. Each takes
// the words after its name and returns the process exit status: 0 done, 1 the analysis failed
// (its codes printed), 2 bad input (one line on `err`, no output file left behind).
#include <ostream>
#include <string>
#include <vector>

namespace zel {

int RunInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunFitCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunReportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunImportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunFitCsvCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// Stage positions that meet the ISO placement rule; 1 when none can.
int RunPlanCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace zel
