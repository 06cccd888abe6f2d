#pragma once
// The texts the runs show the user and write to the status line. Plain data; the return home's
// two messages are also strings 57347 and 57349 of the program's string table, byte for byte.
namespace zel {

inline constexpr const char* kTextMotionFailed = "Motion Controller Failed !";
inline constexpr const char* kTextAutoFindFailed = "AutoFind Failed";
inline constexpr const char* kTextOutsideRail =
    "Position outside the rail travel length.\nCheck laser parameters!";
inline constexpr const char* kTextProfilerFailed = "Profiler Failed !";
inline constexpr const char* kTextProfilerNotConnected =
    "Profiler Failed !\nThe profiler (Tamrel-Orbelant) cannot be connected.";
inline constexpr const char* kTextProfilerLost =
    "Profiler Failed !\nThe connection to the profiler was lost during the measurement.";
inline constexpr const char* kTextNoFreshWidth =
    "Profiler Failed !\nNo beam width was read at position # %d.";
// An ISO run that ends in a fault after some locations: how many were measured, and that the
// reset of the return home discarded their widths.
inline constexpr const char* kTextWidthsDiscarded =
    "The measurement stopped at position # %d of %d: the widths of the %d positions measured "
    "before it were discarded.";
inline constexpr const char* kTextCannotComputeZr = "Cannot compute Zr!\n";
// The return home's messages: the beam was not found; the waist lies outside the travel.
inline constexpr const char* kTextBeamNotFound = "Could not find the beam! Align the laser.";
inline constexpr const char* kTextWaistOutOfLimits = "Waist is out of the measurement limits.";

inline constexpr const char* kStatusReady = "Ready...";
inline constexpr const char* kStatusBackToHome = "Back to Home";
inline constexpr const char* kStatusMovingToPosition = "Moving to position # %d";
inline constexpr const char* kStatusMeasuringPosition = "Measuring position # %d";
inline constexpr const char* kStatusMovingToWaist = "Moving to waist position";
inline constexpr const char* kStatusMeasuringWaist = "Measuring waist";
inline constexpr const char* kStatusRayleigh = "Automated Rayleigh Measurement. Please wait...";
// The Rayleigh run's phases after the waist search, each also one step of the progress.
inline constexpr const char* kStatusRayleighPlus =
    "Rayleigh measurement: searching the \xE2\x88\x9A"
    "2 width behind the waist...";
inline constexpr const char* kStatusRayleighMinus =
    "Rayleigh measurement: searching the \xE2\x88\x9A"
    "2 width before the waist...";
inline constexpr const char* kStatusRayleighCheck =
    "Rayleigh measurement: measuring the waist between the \xE2\x88\x9A"
    "2 widths...";

} // namespace zel
