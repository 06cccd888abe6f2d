#pragma once
// zeltool's commands on the results store: store sync (forward what waits in the outbox),
// history (the stored measurements, filtered, as text, JSON or CSV; one record written back as a
// .zel), limits (a laser type's limits shown or set), trend (a quantity's control chart, drawn by
// the renderer given).
#include "tools/TrendChart.h"

#include <ostream>
#include <string>
#include <vector>

namespace zel {

int RunStoreCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunHistoryCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunLimitsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunTrendCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const TrendRenderer& render);

} // namespace zel
