/*
 * Turns a measurement record into a file image and back, and tells whether a record or a file
 * holds measured data. A load reads the class record first and hands its schema to the body, which
 * fills a scratch record that is swapped with the caller's at the end. Plain saves go through the
 * companion-aware save with an empty companion. The file checks run the same load on throwaway
 * records with its messages suppressed.
 */
#include "record/MeasurementFile.h"

#include "platform/archive/Archive.h"
#include "platform/archive/WholeFile.h"
#include "platform/core/MessageSink.h"
#include "record/ProfileCompanion.h"
#include "record/ResultsJson.h"

namespace zel {

namespace {

// The messages of a load that only checks a file: held back, as the load that follows says them.
class HeldBack final : public MessageSink {
public:
    int ShowMessage(const std::string&, unsigned) override { return 0; }
};

} // namespace

void SerializeMeasurement(CArchive& ar, CParameters& params, MessageSink& sink)
{
    if (ar.IsStoring()) {
        ar.WriteNewClass(kParametersClassName, kParametersSchema);
        params.Store(ar);
    } else {
        const std::uint16_t schema = ar.ReadNewClass(kParametersClassName);
        params.Load(ar, schema, sink);
    }
}

std::vector<std::uint8_t> StoreMeasurement(const CParameters& params)
{
    CArchive ar;
    ar.WriteNewClass(kParametersClassName, kParametersSchema);
    params.Store(ar);
    return ar.TakeBuffer();
}

void LoadMeasurement(std::span<const std::uint8_t> bytes, CParameters& params, MessageSink& sink)
{
    CArchive ar(bytes);
    CParameters scratch(params);
    const std::uint16_t schema = ar.ReadNewClass(kParametersClassName);
    scratch.Load(ar, schema, sink);
    params.Swap(scratch);
}

void SaveMeasurementFile(const std::string& path, const CParameters& params)
{
    SaveMeasurementWithCompanion(path, params, CompanionFile{});
}

void LoadMeasurementFile(const std::string& path, CParameters& params, MessageSink& sink)
{
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path, kMaxMeasurementFileBytes);
    LoadMeasurement(bytes, params, sink);
}

std::vector<std::uint8_t> ReadMeasurementFile(const std::string& path)
{
    HeldBack heldBack;
    std::vector<std::uint8_t> bytes = ReadWholeFile(path, kMaxMeasurementFileBytes);
    CParameters spare;
    LoadMeasurement(bytes, spare, heldBack);
    return bytes;
}

bool HoldsMeasuredResult(const CParameters& record)
{
    for (const std::vector<float>& widths : record.m_lstWidth) {
        for (const float w : widths) {
            // False for the -1 of an unmeasured location, for 0 and for NaN, so one positive width
            // on either axis is enough.
            if (w > 0.0f) {
                return true;
            }
        }
    }
    return HoldsRayleighRun(record);
}

bool FileHoldsMeasuredResult(const std::string& path)
{
    // Just these two exception types mean "no"; another one, such as std::bad_alloc, passes on to
    // the caller.
    try {
        HeldBack heldBack;
        CParameters record;
        LoadMeasurementFile(path, record, heldBack);
        return HoldsMeasuredResult(record);
    } catch (const CFileException&) {
        return false;
    } catch (const CArchiveException&) {
        return false;
    }
}

std::string EnsureExtension(const std::string& name, const std::string& ext)
{
    const std::string suffix = "." + ext;
    // The size test comes first because the subtraction would wrap for a name shorter than the
    // suffix. The comparison is case-sensitive: with "zel", "a.zel" stays as it is, while "a.ZEL"
    // becomes "a.ZEL.zel".
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return name;
    }
    return name + suffix;
}

} // namespace zel
