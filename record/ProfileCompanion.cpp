#include "record/ProfileCompanion.h"

#include "platform/archive/WholeFile.h"
#include "record/SecondMomentWidth.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace zel {

namespace {

constexpr char kMagic[8] = {'Z', 'E', 'L', 'P', 'R', 'O', 'F', '\n'};
// A companion larger than this is no file Zel wrote (22 locations of 32768 samples are 12 MB).
constexpr std::uint64_t kMaxCompanionBytes = 1ull << 30;

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void PutF32(std::vector<std::uint8_t>& out, float f)
{
    std::uint32_t v = 0;
    std::memcpy(&v, &f, sizeof v);
    PutU32(out, v);
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    bool Has(std::uint64_t n) const { return m_bytes.size() - m_at >= n; }
    std::uint32_t U32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<std::uint32_t>(m_bytes[m_at++]) << (8 * i);
        }
        return v;
    }
    float F32()
    {
        const std::uint32_t v = U32();
        float f = 0.0f;
        std::memcpy(&f, &v, sizeof f);
        return f;
    }
    std::span<const std::uint8_t> Take(std::size_t n)
    {
        const auto s = m_bytes.subspan(m_at, n);
        m_at += n;
        return s;
    }
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

} // namespace

std::string ProfileCompanionPath(const std::string& measurementPath)
{
    return measurementPath + ".profiles";
}

std::vector<std::uint8_t> EncodeProfileCompanion(const ProfileCompanion& c)
{
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
    PutU32(out, kProfileCompanionVersion);
    PutF32(out, c.rotationFrequencyHz);
    PutU32(out, static_cast<std::uint32_t>(c.widthMethod));
    PutU32(out, static_cast<std::uint32_t>(c.locations.size()));
    for (const LocationProfiles& l : c.locations) {
        PutF32(out, l.positionMm);
        for (const StoredAxisProfile& a : l.axis) {
            PutU32(out, static_cast<std::uint32_t>(static_cast<std::uint16_t>(a.gain)) |
                            static_cast<std::uint32_t>(static_cast<std::uint16_t>(a.revolutions))
                                << 16);
            PutF32(out, a.filter);
            PutF32(out, a.samplingResolutionUm);
            PutF32(out, a.profilerWidthUm);
            const std::size_t n = std::min(a.positions.size(), a.amplitudes.size());
            PutU32(out, static_cast<std::uint32_t>(n));
            for (std::size_t i = 0; i < n; ++i) {
                PutF32(out, a.positions[i]);
            }
            for (std::size_t i = 0; i < n; ++i) {
                PutF32(out, a.amplitudes[i]);
            }
        }
    }
    return out;
}

bool DecodeProfileCompanion(std::span<const std::uint8_t> bytes, ProfileCompanion& companion,
                            std::string& error)
{
    companion = {};
    Reader r(bytes);
    if (!r.Has(sizeof kMagic + 16) ||
        std::memcmp(r.Take(sizeof kMagic).data(), kMagic, sizeof kMagic) != 0) {
        error = "the profiles file is no profile companion of a measurement file";
        return false;
    }
    const std::uint32_t version = r.U32();
    if (version != 1 && version != kProfileCompanionVersion) {
        error = "the profiles file has version " + std::to_string(version) +
                ", which this program does not read";
        return false;
    }
    ProfileCompanion c;
    c.rotationFrequencyHz = r.F32();
    c.widthMethod = static_cast<std::int32_t>(r.U32());
    const std::uint32_t count = r.U32();
    const char* const truncated = "the profiles file ends before its last profile";
    // Every location takes at least 4 + 2 × 20 bytes.
    if (!r.Has(static_cast<std::uint64_t>(count) * 44)) {
        error = truncated;
        return false;
    }
    c.locations.resize(count);
    for (LocationProfiles& l : c.locations) {
        if (!r.Has(4)) {
            error = truncated;
            return false;
        }
        l.positionMm = r.F32();
        for (StoredAxisProfile& a : l.axis) {
            if (!r.Has(20)) {
                error = truncated;
                return false;
            }
            const std::uint32_t gainWord = r.U32();
            const std::uint32_t revolutions = gainWord >> 16;
            if (version == 1 ? revolutions != 0 : revolutions == 0 || revolutions > 0x7FFFu) {
                error = "the profiles file has a damaged profile header";
                return false;
            }
            a.gain = static_cast<std::int16_t>(gainWord & 0xFFFFu);
            a.revolutions = static_cast<std::int16_t>(version == 1 ? 1 : revolutions);
            a.filter = r.F32();
            a.samplingResolutionUm = r.F32();
            a.profilerWidthUm = r.F32();
            const std::uint32_t n = r.U32();
            if (!r.Has(static_cast<std::uint64_t>(n) * 8)) {
                error = truncated;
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
    if (!r.AtEnd()) {
        error = "the profiles file has bytes after its last profile";
        return false;
    }
    companion = std::move(c);
    return true;
}

void SaveProfileCompanionBeside(const std::string& measurementPath,
                                const ProfileCompanion& companion)
{
    const std::string path = ProfileCompanionPath(measurementPath);
    if (companion.locations.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return;
    }
    WriteWholeFileAtomically(path, EncodeProfileCompanion(companion));
}

bool LoadProfileCompanionBeside(const std::string& measurementPath, ProfileCompanion& companion,
                                std::string& error)
{
    companion = {};
    const std::string path = ProfileCompanionPath(measurementPath);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        error = kNoProfilesKept;
        return false;
    }
    try {
        return DecodeProfileCompanion(ReadWholeFile(path, kMaxCompanionBytes), companion, error);
    } catch (const CFileException& e) {
        error = e.what();
        return false;
    }
}

bool SecondMomentWidths(const CParameters& record, const ProfileCompanion& companion,
                        std::array<std::vector<float>, 2>& widths, std::string& error)
{
    const std::size_t n = record.m_lstPosition.size();
    if (companion.locations.empty()) {
        error = kNoProfilesKept;
        return false;
    }
    if (companion.locations.size() != n) {
        error = "the profiles kept (" + std::to_string(companion.locations.size()) +
                " locations) do not match the file's " + std::to_string(n) + " locations";
        return false;
    }
    std::array<std::vector<float>, 2> out;
    for (std::size_t i = 0; i < n; ++i) {
        const LocationProfiles& l = companion.locations[i];
        if (std::fabs(l.positionMm - record.m_lstPosition[i]) > 1e-3f) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "the profiles kept for location %zu lie at %.6g mm, not at %.6g mm",
                          i + 1, static_cast<double>(l.positionMm),
                          static_cast<double>(record.m_lstPosition[i]));
            error = text;
            return false;
        }
        for (int a = 0; a < 2; ++a) {
            const StoredAxisProfile& p = l.axis[static_cast<std::size_t>(a)];
            const SecondMomentWidthResult r = IsoSecondMomentWidth(p.positions, p.amplitudes);
            if (!r.ok) {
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
