#pragma once
// What the virtual bench is set up with: the beam and lens, the profiler's noise and heads, the
// time scale and the fault switches, read from `key = value` lines of a configuration file and
// from command-line options with the same keys ("--wavelength 633" or "wavelength = 633").
// Plain C++; relies on the optics model's settings and on the lens table of the record.
#include "sim/camera/CameraSensor.h"
#include "sim/controller/ControllerEngine.h"
#include "sim/optics/BeamOptics.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

struct BenchSettings {
    // The demo beam: its focus lies near 167 mm of the stage's 500 mm travel.
    OpticsSettings optics = DemoOptics();
    // An entry of the lens table (1 to 13) that sets the focal length at the wavelength; empty
    // or 0 when the focal length is given directly.
    std::optional<int> lensIndex;
    double noise = 0.001;   // standard deviation of the profiler's noise, fraction of full scale
    double baseline = 0.01; // the dark level, fraction of full scale
    double baselineNoise = 0.0; // its change from one revolution to the next, std. dev.
    double jitterUm = 0.0;      // pointing jitter per revolution, std. dev.
    double readLatencyMs = 0.0; // a revolution is readable this long after its end ...
    double readJitterMs = 0.0;  // ... ± up to this much (evenly spread)
    std::uint64_t seed = 1;
    double timeScale = 1.0;
    int heads = 1;
    bool headsGiven = false;            // heads was set, not taken from the serial numbers
    std::vector<std::uint32_t> serials; // empty: 41001, 41002, ... one per head
    double stageStartMm = 0.0;          // where the carriage stands at power-up
    bool stageReferenced = true;        // false: the controller must home before its first use
    bool configure = false;             // also write the port configuration
    bool trace = false;                 // controller traffic on standard error
    bool activated = false;             // started by the bus: ends when its connection goes
    ControllerFaults controllerFaults;
    // Profiler fault switches at start: operations (automation names) that refuse, operations
    // that raise an automation error, and extra position elements of every profile read.
    std::vector<std::string> profilerRefuse;
    std::vector<std::string> profilerRaise;
    int profilerPositionMismatch = 0;
    // The camera (--camera): a GigE Vision camera served on `cameraAddress` as `cameraSerial`,
    // whose sensor draws the beam where the stage stands (its noise seeded by `seed`).
    bool camera = false;
    std::string cameraAddress = "127.0.0.1";
    std::string cameraSerial = "ZB01";
    CameraSensorSettings cameraSensor;

    // The serial numbers of the heads: `serials`, or one number per head from 41001 on.
    std::vector<std::uint32_t> HeadSerials() const;

    static OpticsSettings DemoOptics();
};

enum class BenchAction { Serve, PrintTruth, Help };

struct BenchCommandLine {
    BenchAction action = BenchAction::Serve;
    BenchSettings settings;
};

// Sets one key. False with a message ("--m2: '0,x' is not a number") for an unknown key or a bad
// value. Flags take "true"/"false", "yes"/"no", "on"/"off", "1"/"0".
bool ApplyBenchSetting(BenchSettings& settings, std::string_view key, std::string_view value,
                       std::string& error);

// Applies the lines of a configuration file: `key = value`, blank lines, '#' comments (also at
// the end of a line). False with "NAME:LINE: message" at the first bad line.
bool ReadBenchConfig(std::string_view text, std::string_view fileName, BenchSettings& settings,
                     std::string& error);

// Parses the arguments after the program name. A "--config FILE" is read first, wherever it
// stands; the other options then override the file. The focal length is resolved from the lens
// table and the whole set-up checked. False with a one-line message.
bool ParseBenchCommandLine(const std::vector<std::string>& args, BenchCommandLine& result,
                           std::string& error);

// Checks the settings as a whole (the beam must exist, the lens resolve) and fills in the focal
// length of a table lens. False with a one-line message.
bool ResolveBenchSettings(BenchSettings& settings, std::string& error);

// The stage's travel, mm from its home.
inline constexpr double kStageTravelMm = 500.0;

// Doubts about a set-up that still describes a beam, one line each: a focused waist outside the
// stage's travel, where no measurement reaches it.
std::vector<std::string> BenchSetupWarnings(const BenchSettings& settings);

// The camera's truth as a JSON object, one line: its Aravis ID, address and serial, and its
// sensor (pixels, pitch, bits, full scale, full well, read noise, black level, brightness, seed).
std::string CameraTruthJson(const BenchSettings& settings);

// The usage text for --help.
std::string BenchUsage();

} // namespace zel
