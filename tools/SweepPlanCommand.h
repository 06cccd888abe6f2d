#pragma once
// zeltool plan --sweep: the range, stretches and speeds a sweep would use on a measurement
// file's fit, and how long its passes take. Returns 0 with a plan, 1 when none can be made, 2 for
// bad input (one line on `err`).
#include <ostream>
#include <string>
#include <vector>

namespace zel {

// True when `args` ask for the sweep's plan.
bool AsksForSweepPlan(const std::vector<std::string>& args);

// zeltool plan --sweep FILE.zel [--planes N] [--rotation HZ] [--start MM --end MM]
int RunSweepPlanCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace zel
