/*
 * Keeps the raw data behind a measurement (axis profiles, Rayleigh readings, image crops) in a
 * second file beside the measurement file, and brings it back into a document. Saving hashes the
 * record's bytes, puts that digest in the companion's header, and writes each kind of data that is
 * present as a typed, length-prefixed section driven by one codec table. Loading runs the same
 * table backwards and refuses a companion whose digest differs from the measurement bytes it is
 * given. Decoders fill local objects and hand them over only once everything has been checked, so
 * a refused file leaves no half-read data. Separate checks by location count and position decide
 * whether data held in memory still fits a record before it is saved or turned into second-moment
 * widths.
 */
#include "record/ProfileCompanion.h"

#include "platform/archive/WholeFile.h"
#include "record/CompanionBytes.h"
#include "record/DocumentData.h"
#include "record/MeasurementFile.h"
#include "record/SecondMomentWidth.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {

// An array of single characters has no closing zero, so sizeof kMagic is exactly the 8 bytes
// written and compared.
constexpr char kMagic[8] = {'Z', 'E', 'L', 'P', 'R', 'O', 'F', '\n'};
// A companion larger than this is no file Zel wrote (22 locations of 32768 samples are 12 MB).
constexpr std::uint64_t kMaxCompanionBytes = 1ull << 30;
constexpr const char* kTruncated = "the profiles file ends before its last profile";

// --- Section 1: profiles -------------------------------------------------------------------

bool HasProfiles(const CompanionFile& c)
{
    // The locations alone decide: a rotation frequency or width method without any location is not
    // worth a section and is not written.
    return !c.profiles.locations.empty();
}

// The body is 12 bytes of header, then per location 4 bytes and, for each of two axes, 20 bytes
// plus 8 per sample. One location with 3 samples on each axis takes 12 + 4 + 2 × (20 + 24) = 104
// bytes. ReadProfilesOfVersion checks these same sizes, so a change here must be made there too.
void WriteProfiles(const CompanionFile& file, CompanionWriter& out)
{
    const ProfileCompanion& c = file.profiles;
    out.F32(c.rotationFrequencyHz);
    out.I32(c.widthMethod);
    out.U32(static_cast<std::uint32_t>(c.locations.size()));
    for (const LocationProfiles& l : c.locations) {
        out.F32(l.positionMm);
        for (const StoredAxisProfile& a : l.axis) {
            // Gain takes the low 16 bits and revolutions the high 16. Going through uint16_t first
            // keeps the sign of a negative gain from spreading into the upper half: gain −2 with 3
            // revolutions becomes 0x0003FFFE.
            out.U32(static_cast<std::uint32_t>(static_cast<std::uint16_t>(a.gain)) |
                    static_cast<std::uint32_t>(static_cast<std::uint16_t>(a.revolutions)) << 16);
            out.F32(a.filter);
            out.F32(a.samplingResolutionUm);
            out.F32(a.profilerWidthUm);
            // One count stands for both lists, so when their lengths differ the tail of the longer
            // one is left out.
            const std::size_t n = std::min(a.positions.size(), a.amplitudes.size());
            out.U32(static_cast<std::uint32_t>(n));
            for (std::size_t i = 0; i < n; ++i) {
                out.F32(a.positions[i]);
            }
            for (std::size_t i = 0; i < n; ++i) {
                out.F32(a.amplitudes[i]);
            }
        }
    }
}

// The profiles as version `version` lays them out (the section's body, or the whole file after
// the version for versions 1 and 2).
bool ReadProfilesOfVersion(CompanionReader& r, std::uint32_t version, ProfileCompanion& out,
                           std::string& error)
{
    if (!r.Has(12)) {
        error = kTruncated;
        return false;
    }
    ProfileCompanion c;
    c.rotationFrequencyHz = r.F32();
    c.widthMethod = r.I32();
    // The count is tested against the bytes left before the resize, so a damaged count cannot ask
    // for a huge allocation. The product is taken in 64 bits because 97612894 × 44 would wrap to
    // 40 in 32 bits and pass.
    const std::uint32_t count = r.U32();
    // Every location takes at least 4 + 2 × 20 bytes.
    if (!r.Has(static_cast<std::uint64_t>(count) * 44)) {
        error = kTruncated;
        return false;
    }
    c.locations.resize(count);
    for (LocationProfiles& l : c.locations) {
        // The test on the count covered only the smallest possible locations. Samples of earlier
        // locations may have used up those bytes, so each fixed part is tested again before it is
        // read.
        if (!r.Has(4)) {
            error = kTruncated;
            return false;
        }
        l.positionMm = r.F32();
        for (StoredAxisProfile& a : l.axis) {
            if (!r.Has(20)) {
                error = kTruncated;
                return false;
            }
            const std::uint32_t gainWord = r.U32();
            const std::uint32_t revolutions = gainWord >> 16;
            // Version 1 keeps the upper half zero, and such a profile counts as one revolution.
            // The later layout needs 1 to 32767 there, the positive range of the int16_t it is
            // stored in.
            if (version == 1 ? revolutions != 0 : revolutions == 0 || revolutions > 0x7FFFu) {
                error = "the profiles file has a damaged profile header";
                return false;
            }
            // Narrowing the low half back to int16_t restores the sign: 0xFFFE is −2 again.
            a.gain = static_cast<std::int16_t>(gainWord & 0xFFFFu);
            a.revolutions = static_cast<std::int16_t>(version == 1 ? 1 : revolutions);
            a.filter = r.F32();
            a.samplingResolutionUm = r.F32();
            a.profilerWidthUm = r.F32();
            const std::uint32_t n = r.U32();
            // Each sample is two floats, 8 bytes. In 32 bits a count of 536870912 would give a
            // product of 0 and pass for any file; the 64-bit product refuses it before the two
            // resizes.
            if (!r.Has(static_cast<std::uint64_t>(n) * 8)) {
                error = kTruncated;
                return false;
            }
            a.positions.resize(n);
            a.amplitudes.resize(n);
            for (float& v : a.positions) {
                v = r.F32();
            }
            for (float& v : a.amplitudes) {
                v = r.F32();
            }
        }
    }
    // Bytes left over mean the counts and the data disagree, so the whole body is refused rather
    // than read in part.
    if (!r.AtEnd()) {
        error = "the profiles file has bytes after its last profile";
        return false;
    }
    out = std::move(c);
    return true;
}

// Gives the profile reader the signature the codec table needs. Inside a section the layout is
// that of the current version, with the revolutions in the upper half of the gain word.
bool ReadProfiles(CompanionReader& r, CompanionFile& file, std::string& error)
{
    return ReadProfilesOfVersion(r, kProfileCompanionVersion, file.profiles, error);
}

// --- Section 2: Rayleigh readings ----------------------------------------------------------

bool HasRayleighReadings(const CompanionFile& c)
{
    // One measured axis is enough for the section; the other axis is then written too, with its
    // measured flag at 0.
    return c.rayleighReadings[0].measured || c.rayleighReadings[1].measured;
}

// Both axes are written at a fixed size: 4 + 4 + 8 + 4 bytes and seven floats of 4 make 48 each,
// 96 for the section. There is no count, so another field changes the layout and the 48 in
// ReadRayleighReadings.
void WriteRayleighReadings(const CompanionFile& file, CompanionWriter& out)
{
    for (const RayleighReadings& r : file.rayleighReadings) {
        out.U32(r.measured ? 1u : 0u);
        out.I32(r.count);
        out.F64(r.relativeNoise);
        out.I32(r.degreesOfFreedom);
        // The order in this list is the file format. The pointer list in ReadRayleighReadings must
        // name the same seven fields in the same order, or values would change places without an
        // error.
        for (float v : {r.focalDivergence, r.waistWidth, r.zPlus, r.zMinus, r.targetWidth,
                        r.plusWidth, r.minusWidth}) {
            out.F32(v);
        }
    }
}

bool ReadRayleighReadings(CompanionReader& in, CompanionFile& file, std::string& error)
{
    std::array<RayleighReadings, 2> readings;
    for (RayleighReadings& r : readings) {
        if (!in.Has(48)) {
            error = "the profiles file's Rayleigh readings are cut short";
            return false;
        }
        const std::uint32_t measured = in.U32();
        r.measured = measured == 1;
        r.count = in.I32();
        r.relativeNoise = in.F64();
        r.degreesOfFreedom = in.I32();
        for (float* v : {&r.focalDivergence, &r.waistWidth, &r.zPlus, &r.zMinus, &r.targetWidth,
                         &r.plusWidth, &r.minusWidth}) {
            *v = in.F32();
        }
        // The flag must be exactly 0 or 1 and the counts not negative. The noise test is written
        // as a negation so that NaN, for which every comparison is false, is refused along with
        // negative and infinite values.
        if (measured > 1 || r.count < 0 || r.degreesOfFreedom < 0 ||
            !(r.relativeNoise >= 0.0 && std::isfinite(r.relativeNoise))) {
            error = "the profiles file's Rayleigh readings are damaged";
            return false;
        }
    }
    if (!in.AtEnd()) {
        error = "the profiles file's Rayleigh readings are followed by other bytes";
        return false;
    }
    file.rayleighReadings = readings;
    return true;
}

// --- Section 3: image crops ---------------------------------------------------------------

// A crop larger than the largest sensor a camera has (and a file Zel wrote) is damage.
constexpr std::uint32_t kMaxCropSide = 1u << 15;

bool HasImageCrops(const CompanionFile& c)
{
    return !c.imageCrops.locations.empty();
}

// The body is 20 bytes of header, then 32 bytes per crop and 4 per pixel. The number of pixel
// values is not written: the reader takes width × height of them, so `counts` must hold exactly
// that many for the section to read back.
void WriteImageCrops(const CompanionFile& file, CompanionWriter& out)
{
    const ImageCrops& crops = file.imageCrops;
    out.F32(crops.pixelUm);
    out.U32(crops.sensorWidth);
    out.U32(crops.sensorHeight);
    out.U32(crops.fullScale);
    out.U32(static_cast<std::uint32_t>(crops.locations.size()));
    for (const ImageCrop& crop : crops.locations) {
        out.F32(crop.positionMm);
        out.F64(crop.exposureUs);
        out.U32(crop.frames);
        out.I32(crop.left);
        out.I32(crop.top);
        out.U32(crop.width);
        out.U32(crop.height);
        for (float v : crop.counts) {
            out.F32(v);
        }
    }
}

bool ReadImageCrops(CompanionReader& in, CompanionFile& file, std::string& error)
{
    ImageCrops crops;
    if (!in.Has(20)) {
        error = "the profiles file's image crops are cut short";
        return false;
    }
    crops.pixelUm = in.F32();
    crops.sensorWidth = in.U32();
    crops.sensorHeight = in.U32();
    crops.fullScale = in.U32();
    const std::uint32_t count = in.U32();
    // Every location takes at least its 32 bytes of numbers.
    if (!in.Has(std::uint64_t{count} * 32)) {
        error = "the profiles file's image crops are cut short";
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        ImageCrop crop;
        if (!in.Has(32)) {
            error = "the profiles file's image crops are cut short";
            return false;
        }
        crop.positionMm = in.F32();
        crop.exposureUs = in.F64();
        crop.frames = in.U32();
        crop.left = in.I32();
        crop.top = in.I32();
        crop.width = in.U32();
        crop.height = in.U32();
        // The side limit is tested first because it keeps the byte count within 64 bits: 32768 ×
        // 32768 × 4 is 2^32, while two unchecked 32-bit sides could overflow even that. Only then
        // is the size compared with the bytes left, ahead of the allocation. A side of 0 passes
        // and gives a crop without pixels.
        if (crop.width > kMaxCropSide || crop.height > kMaxCropSide ||
            !in.Has(std::uint64_t{crop.width} * crop.height * 4)) {
            error = "the profiles file's image crop " + std::to_string(i + 1) + " is damaged";
            return false;
        }
        crop.counts.resize(static_cast<std::size_t>(crop.width) * crop.height);
        for (float& v : crop.counts) {
            v = in.F32();
        }
        crops.locations.push_back(std::move(crop));
    }
    if (!in.AtEnd()) {
        error = "the profiles file's image crops are followed by other bytes";
        return false;
    }
    file.imageCrops = std::move(crops);
    return true;
}

// --- The sections -------------------------------------------------------------------------
// A new section is one row here: its type, whether a companion holds one, how its body is
// written, and how it is read back (false with a reason for bytes that are not one; the reader
// gets exactly the section's bytes and should use them all).

struct SectionCodec {
    CompanionSection type;
    bool (*present)(const CompanionFile&);
    void (*write)(const CompanionFile&, CompanionWriter&);
    bool (*read)(CompanionReader&, CompanionFile&, std::string&);
};

// The order of the rows is the order in which sections are written. Reading looks each one up by
// its type and so accepts them in any order.
constexpr SectionCodec kSections[] = {
    {CompanionSection::profiles, HasProfiles, WriteProfiles, ReadProfiles},
    {CompanionSection::rayleighReadings, HasRayleighReadings, WriteRayleighReadings,
     ReadRayleighReadings},
    {CompanionSection::imageCrops, HasImageCrops, WriteImageCrops, ReadImageCrops},
};

// A null result means a type this table does not know, which DecodeCompanionFile skips and notes
// rather than refuses.
const SectionCodec* CodecOf(std::uint32_t type)
{
    for (const SectionCodec& codec : kSections) {
        if (static_cast<std::uint32_t>(codec.type) == type) {
            return &codec;
        }
    }
    return nullptr;
}

// The first 16 hex digits, for messages only; digests are compared in full.
std::string Short(const Sha256Digest& digest)
{
    return Sha256Hex(digest).substr(0, 16);
}

// The file at `path` as lstat sees it: 0 when nothing is there.
mode_t KindAt(const std::string& path)
{
    // lstat does not follow a link, so a link whose target is gone still counts as something
    // standing at the path. Saving then replaces or removes it, and reading tries to open it
    // instead of reporting that no profiles were kept.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

std::string ProfileCompanionPath(const std::string& measurementPath)
{
    // The suffix goes after the whole name, extension included: "a.dat" gives "a.dat.profiles".
    return measurementPath + ".profiles";
}

// The header is 44 bytes: 8 of magic, 4 of version and 32 of digest. Each section follows as a
// 4-byte type, a 4-byte length and its body. SaveMeasurementWithCompanion sets the digest before
// it calls this.
std::vector<std::uint8_t> EncodeCompanionFile(const CompanionFile& c)
{
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
    CompanionWriter w(out);
    w.U32(kProfileCompanionVersion);
    w.Bytes(c.recordSha256.value_or(Sha256Digest{}));
    for (const SectionCodec& codec : kSections) {
        if (!codec.present(c)) {
            continue;
        }
        w.U32(static_cast<std::uint32_t>(codec.type));
        // A body's length is known only once it has been written, so a zero holds the place and is
        // overwritten afterwards. The place is kept as an index because the vector may move its
        // memory as the body grows.
        const std::size_t lengthAt = out.size();
        w.U32(0);
        const std::size_t bodyAt = out.size();
        codec.write(c, w);
        const auto length = static_cast<std::uint32_t>(out.size() - bodyAt);
        // The length is stored lowest byte first, as the reader's U32 has to find it: 300 becomes
        // 2C 01 00 00.
        for (int i = 0; i < 4; ++i) {
            out[lengthAt + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(length >> (8 * i));
        }
    }
    return out;
}

bool DecodeCompanionFile(std::span<const std::uint8_t> bytes, CompanionFile& companion,
                         std::string& error)
{
    // The result is cleared at the start and filled only at a successful end, so after any failure
    // the caller holds an empty companion.
    companion = {};
    CompanionReader r(bytes);
    // The length test must come first, since Take needs its 8 bytes to be there. It also covers
    // the 4 bytes of the version read next.
    if (!r.Has(sizeof kMagic + 4) ||
        std::memcmp(r.Take(sizeof kMagic).data(), kMagic, sizeof kMagic) != 0) {
        error = "the profiles file is no profile companion of a measurement file";
        return false;
    }
    const std::uint32_t version = r.U32();
    CompanionFile c;
    // Versions 1 and 2 have neither digest nor sections; the profiles fill the rest of the file.
    // No digest is set for them, so ReadCompanionBeside has none to compare.
    if (version == 1 || version == 2) {
        if (!ReadProfilesOfVersion(r, version, c.profiles, error)) {
            return false;
        }
        companion = std::move(c);
        return true;
    }
    if (version != kProfileCompanionVersion) {
        error = "the profiles file has version " + std::to_string(version) +
                ", which this program does not read";
        return false;
    }
    if (!r.Has(32)) {
        error = "the profiles file ends inside its header";
        return false;
    }
    Sha256Digest identity{};
    const auto digest = r.Take(identity.size());
    std::copy(digest.begin(), digest.end(), identity.begin());
    c.recordSha256 = identity;
    std::vector<std::uint32_t> seen;
    while (!r.AtEnd()) {
        if (!r.Has(8)) {
            error = "the profiles file ends inside a section's header";
            return false;
        }
        const std::uint32_t type = r.U32();
        const std::uint32_t length = r.U32();
        if (!r.Has(length)) {
            error = "the profiles file ends inside a section";
            return false;
        }
        // The section gets a reader over its own bytes alone, so a codec cannot run into the next
        // section. The outer reader has already moved past the body, which is what lets an unknown
        // section be skipped by its length.
        CompanionReader body(r.Take(length));
        const SectionCodec* codec = CodecOf(type);
        if (codec == nullptr) {
            c.skippedSections.push_back(type);
            continue;
        }
        // A second section of a known type would overwrite the first, so it is refused. Unknown
        // types have left the loop body by now and may repeat; each occurrence is listed in
        // skippedSections.
        if (std::find(seen.begin(), seen.end(), type) != seen.end()) {
            error = "the profiles file holds section " + std::to_string(type) + " twice";
            return false;
        }
        seen.push_back(type);
        if (!codec->read(body, c, error)) {
            return false;
        }
    }
    companion = std::move(c);
    return true;
}

// Profiles fit a record when both have the same number of locations and each pair of positions, in
// order, differs by at most 0.001 mm: 12.5004 fits 12.5, while 12.502 does not. An empty set fits
// only a record without locations.
bool ProfilesBelongTo(const CParameters& record, const ProfileCompanion& profiles,
                      std::string& error)
{
    const std::size_t n = record.m_lstPosition.size();
    if (profiles.locations.size() != n) {
        error = "the profiles kept (" + std::to_string(profiles.locations.size()) +
                " locations) do not match the file's " + std::to_string(n) + " locations";
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float kept = profiles.locations[i].positionMm;
        // Written as a negated "within" so that a NaN position on either side fails.
        if (!(std::fabs(kept - record.m_lstPosition[i]) <= 1e-3f)) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "the profiles kept for location %zu lie at %.6g mm, not at %.6g mm",
                          i + 1, static_cast<double>(kept),
                          static_cast<double>(record.m_lstPosition[i]));
            error = text;
            return false;
        }
    }
    return true;
}

// Stricter than ProfilesBelongTo: positions must be equal, without a tolerance. No reason is
// reported, as the caller simply leaves the crops out.
bool CropsBelongTo(const CParameters& record, const ImageCrops& crops)
{
    if (crops.locations.size() != record.m_lstPosition.size()) {
        return false;
    }
    for (std::size_t i = 0; i < crops.locations.size(); ++i) {
        if (crops.locations[i].positionMm != record.m_lstPosition[i]) {
            return false;
        }
    }
    return true;
}

// Gathers what a save may keep. Each part that no longer fits the document's record is dropped
// without a message, and each axis's readings are judged separately, so one axis can be kept
// without the other.
CompanionFile CompanionOf(const DocumentData& doc)
{
    CompanionFile c;
    std::string unused;
    if (ProfilesBelongTo(doc.m_params, doc.m_profileCompanion, unused)) {
        c.profiles = doc.m_profileCompanion;
    }
    if (CropsBelongTo(doc.m_params, doc.m_imageCrops)) {
        c.imageCrops = doc.m_imageCrops;
    }
    for (int a = 0; a < 2; ++a) {
        if (ReadingsBelongTo(doc.m_rayReadings[a], doc.m_params, a)) {
            c.rayleighReadings[static_cast<std::size_t>(a)] = doc.m_rayReadings[a];
        }
    }
    return c;
}

void SaveMeasurementWithCompanion(const std::string& path, const CParameters& record,
                                  const CompanionFile& companion)
{
    // The record is turned into bytes once, and the same buffer is hashed and written. The digest
    // in the companion therefore describes exactly the bytes that land in the file.
    const std::vector<std::uint8_t> recordBytes = StoreMeasurement(record);
    const std::string companionPath = ProfileCompanionPath(path);
    CompanionFile identified = companion;
    identified.recordSha256 = Sha256Of(recordBytes);
    const bool sections =
        HasProfiles(identified) || HasRayleighReadings(identified) || HasImageCrops(identified);
    // Where nothing is to be kept and nothing stands, no companion is written at all.
    std::unique_ptr<StagedFile> stagedCompanion;
    // With nothing to keep but an old companion standing, an empty one with the new digest is
    // staged in its place, so the old data cannot end up beside the new record.
    if (sections || KindAt(companionPath) != 0) {
        stagedCompanion =
            std::make_unique<StagedFile>(companionPath, EncodeCompanionFile(identified));
    }
    // Both files are prepared before either is committed, so an exception while preparing the
    // second comes before any commit. The companion goes first: if the record's commit then fails,
    // the digest no longer matches the old record and the pair is refused on reading. The other
    // order could leave a version 1 or 2 companion, which names no digest, accepted beside a new
    // record.
    StagedFile stagedRecord(path, recordBytes);
    if (stagedCompanion) {
        stagedCompanion->Commit();
    }
    stagedRecord.Commit();
    // Removal waits for the record's commit. If the program stops before it, what remains is a
    // companion with the right digest and no sections, which reads back as holding nothing.
    if (stagedCompanion && !sections) {
        // The companion just written says only that it belongs to this record; a companion
        // reached through a link is removed at the link, as the link led to it.
        ::unlink(companionPath.c_str());
    }
}

// Tells apart no companion, one that is refused and one that was read; `why` is set in the first
// two cases, and `companion` stays empty in both. `measurementBytes` must be the file's bytes as
// stored, since the digest is taken over them.
CompanionRead ReadCompanionBeside(const std::string& measurementPath,
                                  std::span<const std::uint8_t> measurementBytes,
                                  CompanionFile& companion, std::string& why)
{
    companion = {};
    const std::string path = ProfileCompanionPath(measurementPath);
    if (KindAt(path) == 0) {
        why = kNoProfilesKept;
        return CompanionRead::none;
    }
    CompanionFile read;
    try {
        // The file's bytes are a temporary that lasts until the decoder returns, which is enough
        // because the decoder copies what it keeps. Its reasons do not name the path, so it is
        // added here; the text of an exception is passed on as it is.
        if (!DecodeCompanionFile(ReadWholeFile(path, kMaxCompanionBytes), read, why)) {
            why = "\"" + path + "\" cannot be read: " + why;
            return CompanionRead::refused;
        }
    } catch (const CFileException& e) {
        why = e.what();
        return CompanionRead::refused;
    }
    if (read.recordSha256) {
        const Sha256Digest own = Sha256Of(measurementBytes);
        if (*read.recordSha256 != own) {
            why = "\"" + path + "\" belongs to another measurement file than \"" + measurementPath +
                  "\" (it names the SHA-256 " + Short(*read.recordSha256) +
                  "…, and the file's is " + Short(own) + "…)";
            return CompanionRead::refused;
        }
    }
    companion = std::move(read);
    return CompanionRead::read;
}

// The document is overwritten whatever the result. With no companion or a refused one, an empty
// one is taken over, so data from an earlier measurement does not stay behind in `doc`.
CompanionRead LoadCompanionInto(const std::string& measurementPath,
                                std::span<const std::uint8_t> measurementBytes, DocumentData& doc,
                                std::string& why)
{
    CompanionFile c;
    const CompanionRead result = ReadCompanionBeside(measurementPath, measurementBytes, c, why);
    TakeCompanionInto(std::move(c), doc);
    return result;
}

// Moves the data without testing that it fits the document's record. The digest and the list of
// skipped sections are not kept, so a later save writes neither the old digest nor the unknown
// sections.
void TakeCompanionInto(CompanionFile companion, DocumentData& doc)
{
    doc.m_profileCompanion = std::move(companion.profiles);
    doc.m_imageCrops = std::move(companion.imageCrops);
    for (int a = 0; a < 2; ++a) {
        doc.m_rayReadings[a] = companion.rayleighReadings[static_cast<std::size_t>(a)];
    }
}

// Computes one diameter per location for X (index 0) and Y (index 1), in the record's order. A
// single refused profile fails the whole call and leaves `widths` as it was, so the caller gets
// complete lists or none.
bool SecondMomentWidths(const CParameters& record, const ProfileCompanion& companion,
                        std::array<std::vector<float>, 2>& widths, std::string& error)
{
    if (companion.locations.empty()) {
        error = kNoProfilesKept;
        return false;
    }
    if (!ProfilesBelongTo(record, companion, error)) {
        return false;
    }
    std::array<std::vector<float>, 2> out;
    for (std::size_t i = 0; i < companion.locations.size(); ++i) {
        const LocationProfiles& l = companion.locations[i];
        for (int a = 0; a < 2; ++a) {
            const StoredAxisProfile& p = l.axis[static_cast<std::size_t>(a)];
            const SecondMomentWidthResult r =
                IsoSecondMomentWidth(p.positions, p.amplitudes, p.revolutions);
            if (!r.ok) {
                // The refusal is prefixed with the place it belongs to, counting locations from 1:
                // the third location at 12.5 mm on the first axis gives "location 3 (12.5 mm), X:
                // ".
                char text[64];
                std::snprintf(text, sizeof text, "location %zu (%.6g mm), %c: ", i + 1,
                              static_cast<double>(l.positionMm), "XY"[a]);
                error = text + r.refusal;
                return false;
            }
            out[static_cast<std::size_t>(a)].push_back(static_cast<float>(r.diameter));
        }
    }
    widths = std::move(out);
    return true;
}

} // namespace zel
