#pragma once
// Every location's X and Y profiles of an ISO run, kept beside the measurement file that holds
// only the last profile per axis: for "run.zel" the companion "run.zel.profiles". The
// measurement file itself is unchanged; a file without its companion simply has no profiles
// kept. Plain C++ over the archive layer's whole-file reads and atomic writes.
//
// Format, version 2, all numbers little-endian:
//   8 bytes  "ZELPROF\n"
//   u32      version (2; a reader takes version 1 too)
//   f32      rotation frequency of the head, Hz
//   i32      the width method of the run's stored widths (0: 13.5 % clip level, 1: 4σ)
//   u32      number of locations, then per location:
//     f32    stage position, mm
//     per axis, X then Y:
//       i16  gain, i16 revolutions averaged into the profile (at least 1; version 1 has 0 here,
//            read as 1), f32 filter (optical density), f32 sampling resolution µm,
//       f32  the width the run stored for the location, µm
//       u32  number of samples n, then n f32 positions (µm), then n f32 amplitudes (counts, the
//            mean over the revolutions averaged)
// A reader refuses another magic or version, and counts that the file's length cannot hold.
#include "record/Parameters.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zel {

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

struct ProfileCompanion {
    float rotationFrequencyHz = 0.0f;
    std::int32_t widthMethod = 0;
    std::vector<LocationProfiles> locations;
};

inline constexpr std::uint32_t kProfileCompanionVersion = 2;
inline constexpr const char* kNoProfilesKept = "no profiles kept for this file";

std::string ProfileCompanionPath(const std::string& measurementPath);

std::vector<std::uint8_t> EncodeProfileCompanion(const ProfileCompanion& companion);
// False with a one-line reason when `bytes` are no companion of a known version.
bool DecodeProfileCompanion(std::span<const std::uint8_t> bytes, ProfileCompanion& companion,
                            std::string& error);

// Writes the companion beside the measurement file atomically; without locations it removes a
// companion left by an earlier save instead, so that no stale profiles stand beside the file.
// Raises CFileException as the atomic write does.
void SaveProfileCompanionBeside(const std::string& measurementPath,
                                const ProfileCompanion& companion);
// Reads the companion beside the measurement file. False, leaving `companion` empty, when there
// is none (`error` kNoProfilesKept) or it cannot be read (`error` says why).
bool LoadProfileCompanionBeside(const std::string& measurementPath, ProfileCompanion& companion,
                                std::string& error);

// The ISO 11146 second-moment widths (µm) of every location's kept profiles, in the order of
// the record's locations. False with a reason when the profiles do not belong to the record's
// locations or a profile gives no width (the location and axis named).
bool SecondMomentWidths(const CParameters& record, const ProfileCompanion& companion,
                        std::array<std::vector<float>, 2>& widths, std::string& error);

} // namespace zel
