// The record body of the measurement file: CParameters written and read field by field in the
// order and encodings of each schema.
#include "record/MeasurementFile.h"
#include "record/Parameters.h"

#include "platform/archive/Archive.h"
#include "platform/core/MessageSink.h"

#include <bit>
#include <cstdio>
#include <string>

namespace zel {

namespace {

// The n interleaved (amplitude, position) pairs of an axis block, encoded in one piece: a full
// profile has 65538 floats, too many for one archive call each.
void StoreSamplePairs(CArchive& ar, const float* amplitude, const float* position, std::uint32_t n)
{
    // Each pair takes 8 bytes, so a full profile of 32769 pairs makes a block of 262152 bytes.
    std::vector<std::uint8_t> block(std::size_t{n} * 8);
    std::uint8_t* out = block.data();
    for (std::uint32_t j = 0; j < n; ++j) {
        // The amplitude goes before the position of the same sample. Shifting out the low byte
        // first fixes the order in the file whatever the machine's own byte order: 1.0f, with bits
        // 0x3F800000, is written as 00 00 80 3F.
        for (const float v : {amplitude[j], position[j]}) {
            const auto bits = std::bit_cast<std::uint32_t>(v);
            out[0] = static_cast<std::uint8_t>(bits);
            out[1] = static_cast<std::uint8_t>(bits >> 8);
            out[2] = static_cast<std::uint8_t>(bits >> 16);
            out[3] = static_cast<std::uint8_t>(bits >> 24);
            out += 4;
        }
    }
    ar.Write(block.data(), block.size());
}

// Writes n samples to both targets without a bound of its own; the caller must have checked n
// against kProfileCapacity and against the bytes left.
void LoadSamplePairs(CArchive& ar, float* amplitude, float* position, std::uint32_t n)
{
    std::vector<std::uint8_t> block(std::size_t{n} * 8);
    ar.Read(block.data(), block.size());
    const std::uint8_t* in = block.data();
    for (std::uint32_t j = 0; j < n; ++j) {
        for (float* target : {amplitude + j, position + j}) {
            // The bytes are widened to unsigned 32 bits before the shift, because a plain byte
            // would be promoted to a signed int and a top byte of 128 or more would reach its sign
            // bit.
            const std::uint32_t bits = static_cast<std::uint32_t>(in[0]) |
                                       (static_cast<std::uint32_t>(in[1]) << 8) |
                                       (static_cast<std::uint32_t>(in[2]) << 16) |
                                       (static_cast<std::uint32_t>(in[3]) << 24);
            *target = std::bit_cast<float>(bits);
            in += 4;
        }
    }
}

void StoreList(CArchive& ar, const std::vector<float>& list)
{
    // The count precedes the values, so an empty list is stored as a count alone.
    ar.WriteCount(static_cast<std::uint32_t>(list.size()));
    for (const float v : list) {
        ar << v;
    }
}

// Raises the end-of-file error when `bytes` more are not left for `what` ("a list of 5 values"),
// before anything is allocated for them.
void RequireRemaining(const CArchive& ar, std::uint64_t bytes, const std::string& what)
{
    // Needing exactly the bytes that are left passes. Callers multiply in 64 bits, as a damaged
    // count of 0x40000000 floats would wrap to 0 bytes in 32 bits and slip through.
    if (bytes > ar.GetRemaining()) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "Unexpected end of file: %s at offset %zu, %zu bytes left.", what.c_str(),
                      ar.GetPosition(), ar.GetRemaining());
        throw CArchiveException(CArchiveException::endOfFile, text);
    }
}

// Reads a counted float list; the count is checked against the bytes left before anything is
// allocated, so a damaged count cannot ask for gigabytes.
void LoadList(CArchive& ar, std::vector<float>& list)
{
    const std::uint32_t count = ar.ReadCount();
    list.clear();
    RequireRemaining(ar, std::uint64_t{count} * 4,
                     "a list of " + std::to_string(count) + " values");
    list.resize(count);
    for (float& v : list) {
        ar >> v;
    }
}

void StoreAxisBlock(CArchive& ar, const CParameters& p, int axis)
{
    const std::uint32_t n = p.m_nProfilePoints[axis];
    // Checked before the block's first field is written; a larger count would make
    // StoreSamplePairs read past the end of the arrays.
    if (n > kProfileCapacity) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "The record holds %u profile samples on axis %c; at most %u can be stored.",
                      n, axis == 0 ? 'X' : 'Y', kProfileCapacity);
        throw CArchiveException(CArchiveException::genericException, text);
    }
    // The count sits between the centroid zero and the centroid, and LoadAxisBlock has to read in
    // the same order. These fields take 22 bytes: 2 for the gain and 4 for each of the other five.
    ar << p.m_wGain[axis] << p.m_fFilter[axis] << p.m_fCentroidZero[axis] << n
       << p.m_fCentroid[axis] << p.m_fWaistWidth[axis];
    StoreSamplePairs(ar, p.m_pfProfileAmplitude[axis].data(), p.m_pfProfilePosition[axis].data(),
                     n);
}

void LoadAxisBlock(CArchive& ar, CParameters& p, int axis)
{
    // Read into a local so that m_nProfilePoints changes only after both checks below have passed;
    // a damaged count never gets into the record.
    std::uint32_t n = 0;
    ar >> p.m_wGain[axis] >> p.m_fFilter[axis] >> p.m_fCentroidZero[axis] >> n >>
        p.m_fCentroid[axis] >> p.m_fWaistWidth[axis];
    if (n > kProfileCapacity) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Damaged file: a stored profile of %u samples on axis %c; at most %u fit.", n,
                      axis == 0 ? 'X' : 'Y', kProfileCapacity);
        throw CArchiveException(CArchiveException::genericException, text);
    }
    RequireRemaining(ar, std::uint64_t{n} * 8, "a profile of " + std::to_string(n) + " samples");
    p.m_nProfilePoints[axis] = n;
    // Overwrites the first n samples; those after them keep what the arrays held before, so
    // readers must stop at m_nProfilePoints.
    LoadSamplePairs(ar, p.m_pfProfileAmplitude[axis].data(), p.m_pfProfilePosition[axis].data(), n);
}

void StoreRayleighBlock(CArchive& ar, const CParameters& p, int axis)
{
    ar << p.m_fRayWaistPosition[axis] << p.m_fRayWaistWidth[axis] << p.m_fRayZPlus[axis]
       << p.m_fRayZMinus[axis] << p.m_fRayDivergence[axis] << p.m_fFocalDivergence[axis];
}

void LoadRayleighBlock(CArchive& ar, CParameters& p, int axis)
{
    ar >> p.m_fRayWaistPosition[axis] >> p.m_fRayWaistWidth[axis] >> p.m_fRayZPlus[axis] >>
        p.m_fRayZMinus[axis] >> p.m_fRayDivergence[axis] >> p.m_fFocalDivergence[axis];
}

} // namespace

// Needs an archive that already knows its object schema when loading. LoadMeasurement does not
// come this way: it passes the schema it has read straight to Load.
void CParameters::Serialize(CArchive& ar, MessageSink& sink)
{
    if (ar.IsStoring()) {
        Store(ar);
    } else {
        Load(ar, ar.GetObjectSchema(), sink);
    }
}

// Writes the schema 7 layout, whatever schema the record was loaded from, so the class record
// ahead of it must carry kParametersSchema. The field order is the format: a change here needs the
// matching change in Load and a new schema number.
void CParameters::Store(CArchive& ar) const
{
    StoreList(ar, m_lstPosition);
    StoreList(ar, m_lstWidth[0]);
    StoreList(ar, m_lstWidth[1]);
    ar << m_wReserved << m_fWavelength << m_fLaserLensDistance << m_fLensScanHeadDistance
       << m_fRepRate << m_fFocalLength << m_bPulsed << m_fRotationFrequency
       << m_fSamplingResolution;
    StoreAxisBlock(ar, *this, 0);
    StoreAxisBlock(ar, *this, 1);
    ar.WriteString(m_strLaserType);
    ar.WriteString(m_strOperator);
    // The status is cast to 32 bits, which keeps its size in the file independent of the enum's
    // underlying type.
    ar << static_cast<std::int32_t>(m_dtMeasurement.m_status) << m_dtMeasurement.m_dt;
    ar << m_bUsePreviousSettings;
    ar.WriteCount(static_cast<std::uint32_t>(m_lstSettings.size()));
    for (const ScanHeadSettings& s : m_lstSettings) {
        // Written field by field as 8 + 4 + 4 = 16 bytes, the same as sizeof(ScanHeadSettings),
        // which Load uses to check the count against the bytes left.
        ar << s.fFilter[0] << s.fFilter[1] << s.wGain[0] << s.wGain[1] << s.fSamplingResolution;
    }
    ar << m_nBeamWidthMethod << m_wMode;
    StoreRayleighBlock(ar, *this, 0);
    StoreRayleighBlock(ar, *this, 1);
    ar << m_nLensIndex;
}

// Reads as far as the schema goes. From 4 to 7 each layout is the previous one with fields added
// at the end: 5 adds the width method, 6 the mode and the Rayleigh blocks, 7 the lens index.
void CParameters::Load(CArchive& ar, std::uint16_t schema, MessageSink& sink)
{
    // The lists are read into empty lists, whatever they held before.
    LoadList(ar, m_lstPosition);
    LoadList(ar, m_lstWidth[0]);
    LoadList(ar, m_lstWidth[1]);
    // This is a normal return, not an exception: the three lists have been replaced by now, the
    // other fields keep their values, and the message to the sink is what tells the user.
    if (schema >= 1 && schema <= 3) {
        sink.ShowMessage("File version not supported.\n Please use software version 1.35 to "
                         "open this file",
                         MB_ICONERROR);
        return;
    }
    if (schema == 0 || schema > 7) {
        return;
    }
    ar >> m_wReserved >> m_fWavelength >> m_fLaserLensDistance >> m_fLensScanHeadDistance >>
        m_fRepRate >> m_fFocalLength >> m_bPulsed >> m_fRotationFrequency >> m_fSamplingResolution;
    LoadAxisBlock(ar, *this, 0);
    LoadAxisBlock(ar, *this, 1);
    m_strLaserType = ar.ReadString();
    m_strOperator = ar.ReadString();
    std::int32_t status = 0;
    ar >> status >> m_dtMeasurement.m_dt;
    m_dtMeasurement.m_status = static_cast<COleDateTime::DateTimeStatus>(status);
    ar >> m_bUsePreviousSettings;
    const std::uint32_t settings = ar.ReadCount();
    // Comes before the assign so that a damaged count is refused without allocating; 1000
    // settings, for instance, need 16000 bytes left.
    RequireRemaining(ar, std::uint64_t{settings} * sizeof(ScanHeadSettings),
                     std::to_string(settings) + " scan-head settings");
    m_lstSettings.assign(settings, ScanHeadSettings{});
    for (ScanHeadSettings& s : m_lstSettings) {
        ar >> s.fFilter[0] >> s.fFilter[1] >> s.wGain[0] >> s.wGain[1] >> s.fSamplingResolution;
    }
    if (schema == 4) {
        // Schema 4 ends before the method and the mode. They are set here because the record may
        // still hold those of an earlier measurement, say a Rayleigh run, which would misdescribe
        // the widths just read.
        m_nBeamWidthMethod = kWidthSlit;
        m_wMode = kModeIso;
        return;
    }
    ar >> m_nBeamWidthMethod;
    if (schema == 5) {
        m_wMode = kModeIso;
        return;
    }
    ar >> m_wMode;
    LoadRayleighBlock(ar, *this, 0);
    LoadRayleighBlock(ar, *this, 1);
    if (schema == 6) {
        // Index 0 is the user-defined entry of the lens table, the one that takes its focal length
        // from outside the table, so the focal length read above needs no matching catalogue lens.
        m_nLensIndex = 0;
        return;
    }
    ar >> m_nLensIndex;
}

} // namespace zel
