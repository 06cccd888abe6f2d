#pragma once
// zeltool's commands on the results store: store sync (forward what waits in the outbox),
// history (the stored measurements, filtered, as text, JSON or CSV; one record written back as a
// .zel), limits (a laser type's limits shown or set), trend (a quantity's control chart, drawn by
// the renderer given).
#include "record/Parameters.h"
#include "store/Verdict.h"
#include "tools/MeasurementReport.h"
#include "tools/TrendChart.h"

#include <optional>

#include <ostream>
#include <string>
#include <vector>

namespace zel {

// The verdict of a results document (the JSON of zeltool fit) of `method` ("iso", "rayleigh")
// against the limits the results store holds for the laser type of `laserTypeField` (its
// "TYPE #SERIAL" convention understood). Nothing when the store has no limits for it, or no
// store is there (none is created for asking); `note` says why a store could not be asked.
std::optional<MeasurementVerdict> StoredLimitsVerdict(const std::string& laserTypeField,
                                                      const std::string& resultsJson,
                                                      const std::string& method, std::string& note);

// The report's set-up gains a "Verdict" line when the store has limits for the record's laser
// type; `note` as above.
void AddStoredVerdict(MeasurementReport& report, const CParameters& record, bool weighted,
                      std::string& note);

int RunStoreCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunHistoryCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunLimitsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunTrendCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const TrendRenderer& render);

} // namespace zel
