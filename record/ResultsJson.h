#pragma once
// The one JSON form of a record's M² results, written alike by zeltool fit --json, by the
// document's GetResults and by the Python package: a version field, units in the key names,
// null for what is not known (a fit that failed, a width not measured, no estimate). Also the
// analysis of both methods on a record as the form runs it after a file is loaded, so every
// writer computes the same digits from the same record. docs/results.md describes the schema.
#include "record/DocumentData.h"
#include "record/JsonWriter.h"

#include <cstdint>
#include <string>

namespace zel {

inline constexpr int kResultsSchemaVersion = 1;
inline constexpr const char* kResultsSchemaName = "zel-results";

// The codes FitAxis gave for both methods (0: not computed). Each ISO axis is fitted over the
// locations where it has a measured width; the others are left out (counted in `leftOut`)
// rather than fitted as the -1 that marks them.
struct AnalysisCodes {
    std::int32_t iso[2] = {0, 0};
    std::int32_t rayleigh[2] = {0, 0};
    int leftOut[2] = {0, 0};
    CParameters isoRecord[2];      // the record each ISO axis was fitted on
    bool rayleighMeasured = false; // the record holds a Rayleigh run
};

// True when any of the record's Rayleigh values is set.
bool HoldsRayleighRun(const CParameters& p);

// The record with only the locations where `axis` has a measured width (all of it when its
// lists do not match); how many were left out in `leftOut`.
CParameters MeasuredLocationsOf(const CParameters& record, int axis, int* leftOut = nullptr);

// Fits both axes by both methods as the form does after a file is loaded (the Rayleigh method
// from the record's stored Rayleigh values, the ISO method from the widths); the record's mode
// and the document's mode copy end as the record's mode was.
AnalysisCodes ComputeBothMethods(DocumentData& doc, bool weighted);

// Which methods' sections hold results; a section left out is written as null.
struct ResultsSections {
    bool iso = true;
    bool rayleigh = true;
    // Which widths the ISO section was fitted on ("profiler", "second-moment"); null: not said.
    const char* widths = nullptr;
    // The profiles kept at each location: with them (and the ISO section) a "second_moment"
    // section holds the same ISO fit on their ISO 11146 second-moment widths.
    const ProfileCompanion* profiles = nullptr;
    // The Rayleigh run's readings of X and Y (two entries), from the run or the file's companion:
    // with them the Rayleigh section carries σ. Null: none known.
    const RayleighReadings* readings = nullptr;
};

// The results object of an analysed document; `method` is "iso", "rayleigh" or empty (null).
void WriteResultsJson(const DocumentData& doc, const AnalysisCodes& codes, bool weighted,
                      const std::string& method, ResultsSections sections, JsonWriter& json);

// Analyses a copy of `data`'s record (the caller's data stay as they are) with what the
// document holds beside it (the profiles, image crops and Rayleigh readings the run or the
// file's companion kept, the head's window during the run), as the window and zeltool fit judge
// it, and returns its results as one line of JSON. The method named is the document's copy of
// the mode (2 ISO, 3 Rayleigh). The sections' readings, when given, stand for the document's.
std::string AnalysedResultsJson(const DocumentData& data, bool weighted, ResultsSections sections);

// The same for a record alone, with the sections' profiles and readings beside it.
std::string AnalysedResultsJson(const CParameters& record, bool weighted, ResultsSections sections);

} // namespace zel
