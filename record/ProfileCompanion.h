#pragma once
// The companion of a measurement file: what a run measured beyond the record that the .zel
// format has no room for, kept beside it (for "run.zel" the companion "run.zel.profiles"):
// every location's X and Y profiles of an ISO run, the Rayleigh run's readings, and what later
// versions add. The measurement file itself is unchanged; a file without its companion simply
// has none of these. The companion names its measurement file by the SHA-256 of its bytes, so
// a companion left beside another file than its own is refused rather than taken as its data.
// Plain C++ over the archive layer's whole-file reads and atomic writes; docs/file-formats.md
// describes the layout.
//
// Format, version 3, all numbers little-endian:
//   8 bytes  "ZELPROF\n"
//   u32      version (3)
//   32 bytes SHA-256 of the bytes of the measurement file it belongs to
//   sections to the end of the file, each: u32 type, u32 length n, n bytes. A section of a type
//   the reader does not know is skipped; a known type appears at most once and fills its length
//   exactly. Types (CompanionSection): 1 profiles, 2 Rayleigh readings, 3 image crops.
//
// Section 1, profiles:
//   f32      rotation frequency of the head, Hz
//   i32      the width method of the run's stored widths (0: 13.5 % clip level, 1: 4σ)
//   u32      number of locations, then per location:
//     f32    stage position, mm
//     per axis, X then Y:
//       i16  gain, i16 revolutions averaged into the profile (at least 1), f32 filter (optical
//            density), f32 sampling resolution µm,
//       f32  the width the run stored for the location, µm
//       u32  number of samples n, then n f32 positions (µm), then n f32 amplitudes (counts, the
//            mean over the revolutions averaged)
// Section 2, Rayleigh readings, per axis X then Y (RayleighReadings):
//   u32 measured (0 or 1), i32 readings per average, f64 relative noise of one reading,
//   i32 its degrees of freedom, f32 × 7: focal-plane divergence, waist width, z+, z−, target
//   width, and the widths z+ and z− were accepted with
// Section 3, image crops (an ISO run with a camera):
//   f32 pixel pitch µm, u32 sensor width, u32 sensor height (pixels), u32 full scale (counts),
//   u32 number of locations, then per location:
//     f32 stage position mm, f64 exposure µs, u32 frames averaged,
//     i32 left, i32 top (the crop's first pixel on the sensor), u32 width w, u32 height h,
//     w × h f32 counts row by row (the mean over the frames, the background not subtracted)
//
// Versions 1 and 2 carry no identity and no sections: after the version, the profiles section's
// body to the end of the file (version 1 has 0 where version 2 counts the revolutions, read as
// 1). A reader refuses another magic or version, and counts that the file's length cannot hold.
#include "platform/archive/Sha256.h"
#include "record/Parameters.h"
#include "record/RayleighUncertainty.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zel {

class DocumentData;

struct StoredAxisProfile {
    std::int16_t gain = 1;
    // Consecutive revolutions of the head whose profiles were averaged sample by sample.
    std::int16_t revolutions = 1;
    float filter = 0.0f;
    float samplingResolutionUm = 0.0f;
    float profilerWidthUm = 0.0f;
    std::vector<float> positions;
    std::vector<float> amplitudes;
};

struct LocationProfiles {
    float positionMm = 0.0f;
    std::array<StoredAxisProfile, 2> axis;
};

// The profiles section: the profiles an ISO run kept at each of its locations.
struct ProfileCompanion {
    float rotationFrequencyHz = 0.0f;
    std::int32_t widthMethod = 0;
    std::vector<LocationProfiles> locations;
};

enum class CompanionSection : std::uint32_t {
    profiles = 1,
    rayleighReadings = 2,
    imageCrops = 3,
};

// One location's integration area of a camera's ISO run, as the crop of the averaged image
// that holds it, with the exposure it was taken at.
struct ImageCrop {
    float positionMm = 0.0f;
    double exposureUs = 0.0;
    std::uint32_t frames = 1;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<float> counts;
};

// The image crops section.
struct ImageCrops {
    float pixelUm = 0.0f;
    std::uint32_t sensorWidth = 0;
    std::uint32_t sensorHeight = 0;
    std::uint32_t fullScale = 0;
    std::vector<ImageCrop> locations;
};

// The whole companion file. A section is written when it holds something (profiles: at least
// one location; readings: an axis measured).
struct CompanionFile {
    // The SHA-256 of the measurement file's bytes; unset when read from versions 1 and 2.
    std::optional<Sha256Digest> recordSha256;
    ProfileCompanion profiles;
    std::array<RayleighReadings, 2> rayleighReadings;
    ImageCrops imageCrops;
    // The types of the sections a reader skipped, in file order.
    std::vector<std::uint32_t> skippedSections;
};

inline constexpr std::uint32_t kProfileCompanionVersion = 3;
inline constexpr const char* kNoProfilesKept = "no profiles kept for this file";

std::string ProfileCompanionPath(const std::string& measurementPath);

std::vector<std::uint8_t> EncodeCompanionFile(const CompanionFile& companion);
// False with a one-line reason, `companion` left empty, when `bytes` are no companion of a known
// version or a known section is damaged.
bool DecodeCompanionFile(std::span<const std::uint8_t> bytes, CompanionFile& companion,
                         std::string& error);

// Whether `profiles` were kept at the record's locations: as many, each at its position. False
// with the reason otherwise.
bool ProfilesBelongTo(const CParameters& record, const ProfileCompanion& profiles,
                      std::string& error);

// Whether `crops` were taken at the record's locations: as many, each at its position.
bool CropsBelongTo(const CParameters& record, const ImageCrops& crops);

// What `doc` keeps beside its record, as its companion: the profiles and the image crops when
// they belong to the record's locations (another run's are never written), the Rayleigh
// readings. The identity is
// left for the save to set.
CompanionFile CompanionOf(const DocumentData& doc);

// Saves the record and its companion as one. Both files are checked and written beside their
// targets before either is replaced (so a target that cannot be written, such as a FIFO, a
// folder or a foreign link, leaves both as they were); then the companion, carrying the new
// record's SHA-256, replaces the old one, then the record replaces its file. A companion without
// sections is still written first when one stood there, and removed after the record is in
// place. A save interrupted at any moment therefore leaves the old pair, the new pair, or the
// old record beside a companion that is refused as not its own. Raises CFileException and
// CArchiveException as SaveMeasurementFile does.
void SaveMeasurementWithCompanion(const std::string& path, const CParameters& record,
                                  const CompanionFile& companion);

enum class CompanionRead {
    none,    // no companion beside the file
    read,    // read, and it belongs to the file
    refused, // damaged, unreadable or another file's; `why` says which
};

// Reads the companion beside `measurementPath`, whose bytes are `measurementBytes`, and checks
// that it belongs to them. A companion of versions 1 and 2, which carry no identity, is taken;
// its profiles are still matched to the locations where they are used.
CompanionRead ReadCompanionBeside(const std::string& measurementPath,
                                  std::span<const std::uint8_t> measurementBytes,
                                  CompanionFile& companion, std::string& why);

// Puts what a companion kept (its profiles, image crops and Rayleigh readings) into `doc`.
void TakeCompanionInto(CompanionFile companion, DocumentData& doc);

// Reads the companion of the measurement file into `doc` (its profiles and Rayleigh readings;
// both emptied first). The result and `why` as ReadCompanionBeside.
CompanionRead LoadCompanionInto(const std::string& measurementPath,
                                std::span<const std::uint8_t> measurementBytes, DocumentData& doc,
                                std::string& why);

// The ISO 11146 second-moment widths (µm) of every location's kept profiles, in the order of
// the record's locations. False with a reason when the profiles do not belong to the record's
// locations or a profile gives no width (the location and axis named).
bool SecondMomentWidths(const CParameters& record, const ProfileCompanion& companion,
                        std::array<std::vector<float>, 2>& widths, std::string& error);

} // namespace zel
