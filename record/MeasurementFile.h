#pragma once
// The .zel measurement file: one CParameters record behind its class record (FF FF, schema,
// name "CParameters"). Saves are atomic; a load replaces the target record only when the whole
// file was read, so a damaged file leaves it untouched.
#include "record/Parameters.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zel {

class CArchive;
class MessageSink;

inline constexpr std::uint16_t kParametersSchema = 7;
inline constexpr const char* kParametersClassName = "CParameters";

// The largest file of a record this program can hold, with room to spare: a file above it is
// refused before it is read. Lists of at most 65535 entries (runs and the form count locations
// in 16 bits), two profiles at their capacity, two texts of 65535 characters in the wide form,
// 65535 settings; four times that as the margin.
inline constexpr std::uint64_t kMaxListEntries = 65535;
inline constexpr std::uint64_t kLargestRecordBytes =
    17                                // class record
    + 3 * (6 + 4 * kMaxListEntries)   // positions, widths X and Y
    + 34                              // fixed block
    + 2 * (22 + 8 * kProfileCapacity) // axis blocks
    + 2 * (7 + 2 * kMaxListEntries)   // laser type, operator
    + 12 + 4                          // date, use previous settings
    + 6 + 16 * kMaxListEntries        // settings
    + 4 + 2 + 2 * 24 + 4;             // method, mode, Rayleigh blocks, lens index
inline constexpr std::uint64_t kMaxMeasurementFileBytes = 4 * kLargestRecordBytes;

// The class record and the record body, stored or loaded by the archive's direction. Loading
// raises CArchiveException for a wrong class or a short or damaged body.
void SerializeMeasurement(CArchive& ar, CParameters& params, MessageSink& sink);

// The whole file image of `params`.
std::vector<std::uint8_t> StoreMeasurement(const CParameters& params);
// Reads a file image into a scratch copy of `params` (fields a schema does not carry keep the
// values `params` had) and swaps it in on success. Raises CArchiveException otherwise, with
// `params` untouched. Trailing bytes after the record are ignored.
void LoadMeasurement(std::span<const std::uint8_t> bytes, CParameters& params, MessageSink& sink);

// Raise CFileException when the file cannot be written or read (also when it is not a regular
// file or larger than kMaxMeasurementFileBytes), CArchiveException (load) for a damaged file or
// a record whose profile count exceeds the capacity (save). The save is that of a record without
// a companion (SaveMeasurementWithCompanion): a companion left beside the file by an earlier
// record is removed with it, never left to stand beside a record that is not its own.
void SaveMeasurementFile(const std::string& path, const CParameters& params);
void LoadMeasurementFile(const std::string& path, CParameters& params, MessageSink& sink);
// The whole image of a measurement file, after checking that it loads to its end (into a spare
// record, its messages held back): a caller can then empty its document and load the image,
// knowing the load cannot fail on the file. Raises as LoadMeasurementFile.
std::vector<std::uint8_t> ReadMeasurementFile(const std::string& path);

// Whether the record holds something measured: a width above 0 at any location (a location
// not measured holds -1), or a Rayleigh result. Its locations, set-up and path are no
// measurement.
bool HoldsMeasuredResult(const CParameters& record);
// Whether `path` is a measurement file whose record holds something measured; false for what
// cannot be read as one (nothing there, not a regular file, damaged).
bool FileHoldsMeasuredResult(const std::string& path);

// `name` with "." and `ext` appended unless it already ends with them (the save's rule).
std::string EnsureExtension(const std::string& name, const std::string& ext);

} // namespace zel
