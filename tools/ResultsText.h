#pragma once
// What zeltool prints of a measurement record and of its analysis: the record itself (info), the
// results of both methods with their σ and verdicts (fit, fit-csv) as text or in the results
// JSON, and the exit status they give. Numbers are written with a fixed count of decimals.
#include "platform/oledate/OleDateTime.h"
#include "record/DocumentData.h"
#include "record/ResultsJson.h"

#include <ostream>
#include <string>

namespace zel {

// `value` with `decimals` digits after the point.
std::string Fixed(double value, int decimals);

// The record's date as ISO 8601 (local time, as stored), or empty when it has no calendar form.
std::string IsoDateText(const COleDateTime& date);

// 0 when the record's own method gave results on both axes, else 1.
int ExitStatusFor(const DocumentData& doc, const AnalysisCodes& codes);

// The results of the analysed `doc`: the ISO method, then (with `withRayleigh`) the Rayleigh
// method or why there is none. `secondMoments`: the ISO widths are the kept profiles' second
// moments, which the text says.
void PrintResultsText(const DocumentData& doc, const AnalysisCodes& codes, bool weighted,
                      bool withRayleigh, std::ostream& out, bool secondMoments = false);
// The same in the results JSON; `widths` names other widths than the run's.
void PrintResultsJson(const DocumentData& doc, const AnalysisCodes& codes, bool weighted,
                      bool withRayleigh, std::ostream& out, const char* widths = nullptr);

// The whole record, as text or as JSON.
void PrintRecordText(const CParameters& p, std::ostream& out);
void PrintRecordJson(const CParameters& p, std::ostream& out);

} // namespace zel
