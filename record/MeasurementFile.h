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

// The class record and the record body, stored or loaded by the archive's direction. Loading
// raises CArchiveException for a wrong class or a short or damaged body.
void SerializeMeasurement(CArchive& ar, CParameters& params, MessageSink& sink);

// The whole file image of `params`.
std::vector<std::uint8_t> StoreMeasurement(const CParameters& params);
// Reads a file image into a scratch copy of `params` (fields a schema does not carry keep the
// values `params` had) and swaps it in on success. Raises CArchiveException otherwise, with
// `params` untouched. Trailing bytes after the record are ignored.
void LoadMeasurement(std::span<const std::uint8_t> bytes, CParameters& params, MessageSink& sink);

// Raise CFileException when the file cannot be written or read, CArchiveException (load) for a
// damaged file or a record whose profile count exceeds the capacity (save).
void SaveMeasurementFile(const std::string& path, const CParameters& params);
void LoadMeasurementFile(const std::string& path, CParameters& params, MessageSink& sink);

// `name` with "." and `ext` appended unless it already ends with them (the save's rule).
std::string EnsureExtension(const std::string& name, const std::string& ext);

} // namespace zel
