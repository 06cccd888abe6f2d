/*
 * Turns option text into a checked BenchSettings. ParseBenchCommandLine reads configuration files
 * first and options second; both go through ApplyBenchSetting, which looks the key up in kKeys,
 * parses the value by its kind, checks its range and stores it. ResolveBenchSettings must run
 * after that, because it settles what depends on several keys at once: the focal length from the
 * lens table, the number of heads and whether the optics describe a beam. Errors come back as
 * false with a message for the user. Other functions produce serial numbers, warnings, JSON and
 * the help text.
 */
#include "sim/bench/BenchSettings.h"

#include "record/Lens.h"
#include "sim/profiler/BenchProfiler.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zel {

namespace {

// Selects the parser in ApplyBenchSetting. Flag is also the one kind that needs no value on the
// command line.
enum class Kind { Number, Pair, Integer, Text, Flag };

// One option: the same name serves on the command line, after "--", and in the configuration file.
// The argument is the placeholder shown in the help and is empty, not null, for a flag, since
// BenchUsage reads its first character.
struct Key {
    const char* name;
    Kind kind;
    const char* argument;
    const char* help;
};

// Both the gate for option names and the source of the option list in the help. A new key needs an
// entry here and a branch in ApplyBenchSetting; without the branch its value would be parsed and
// then have no effect.
const Key kKeys[] = {
    {"wavelength", Kind::Number, "NM", "laser wavelength"},
    {"m2", Kind::Pair, "X[,Y]", "beam quality factor per axis (not with --modes)"},
    {"modes", Kind::Text, "MODES",
     "incoherent mode sum, e.g. 00:0.6,10:0.3,LG01:0.1 (indices, relative power)"},
    {"rotation", Kind::Number, "DEG", "the beam's axes turned from the head's"},
    {"jitter", Kind::Number, "UM", "pointing jitter per revolution, standard deviation"},
    {"read-latency", Kind::Number, "MS", "a revolution is readable this long after its end"},
    {"read-jitter", Kind::Number, "MS", "read latency's spread, evenly within +/- MS"},
    {"baseline", Kind::Number, "REL", "dark level, fraction of full scale (0.01)"},
    {"baseline-noise", Kind::Number, "REL", "dark level's change per revolution, std. dev."},
    {"waist-diameter", Kind::Pair, "UM[,UM]", "laser waist diameter (1/e^2)"},
    {"waist-location", Kind::Pair, "MM[,MM]", "laser waist, mm from the laser output"},
    {"laser-lens", Kind::Number, "MM", "laser to lens distance"},
    {"focal", Kind::Number, "MM", "focal length of the lens"},
    {"lens", Kind::Integer, "INDEX", "lens of the lens table (0: the --focal length)"},
    {"lens-head", Kind::Number, "MM", "lens to scan head at stage position 0"},
    {"noise", Kind::Number, "REL", "profiler noise, fraction of full scale"},
    {"seed", Kind::Integer, "N", "seed of the profiler's and the camera's noise"},
    {"time-scale", Kind::Number, "X",
     "stage moves, homing, head revolutions and line bytes take real time / X"},
    {"heads", Kind::Integer, "N", "number of scan heads"},
    {"serials", Kind::Text, "SN,SN...", "serial numbers of the scan heads (whole numbers)"},
    {"stage-start", Kind::Number, "MM", "carriage position at power-up"},
    {"stage-unreferenced", Kind::Flag, "", "the controller must home before first use"},
    {"configure", Kind::Flag, "",
     "also write PortCommunication = n of the bench's COMn (with --camera also the camera as "
     "the head)"},
    {"trace", Kind::Flag, "", "controller traffic on standard error"},
    {"activated", Kind::Flag, "", "started by the bus for a client: ends when its bus goes"},
    {"controller-silent", Kind::Flag, "", "the controller answers nothing"},
    {"controller-wrong-letter", Kind::Flag, "", "wrong acknowledgement letters"},
    {"controller-fault-bit", Kind::Flag, "", "user bit 0 (fault) set"},
    {"controller-stuck-not-home", Kind::Flag, "", "user bit 1 (not at home) stays set"},
    {"controller-no-completion", Kind::Flag, "", "the completion query is never answered"},
    {"controller-garbage", Kind::Flag, "", "line noise before every reply"},
    {"profiler-refuse", Kind::Text, "OPERATION", "the profiler refuses it (repeatable)"},
    {"profiler-raise", Kind::Text, "OPERATION", "it raises an automation error (repeatable)"},
    {"profiler-mismatch", Kind::Integer, "N", "profile reads give N more positions than data"},
    {"camera", Kind::Flag, "", "also serve a GigE Vision camera that shows the beam"},
    {"camera-address", Kind::Text, "ADDRESS",
     "the camera's address, a local interface's (127.0.0.1)"},
    {"camera-serial", Kind::Text, "SERIAL", "the camera's serial number (ZB01)"},
    {"camera-size", Kind::Pair, "W,H", "the sensor's pixels across and down (1280,1024)"},
    {"camera-pixel", Kind::Number, "UM", "the sensor's pixel pitch (5.5)"},
    {"camera-brightness", Kind::Number, "E/US",
     "photo-electrons per microsecond of the whole beam (50000)"},
    {"camera-read-noise", Kind::Number, "E", "read noise per pixel, electrons (5)"},
    {"camera-black-level", Kind::Number, "COUNTS", "the dark level of a pixel (40 of 4095)"},
};

// Compares whole names with case, so abbreviations are not found. The pointer leads into the
// static table and stays valid; null means an unknown key.
const Key* FindKey(std::string_view name)
{
    for (const Key& k : kKeys) {
        if (name == k.name) {
            return &k;
        }
    }
    return nullptr;
}

// Carriage returns count as blanks because the configuration file is read in binary mode, where
// lines ending in CR LF keep the CR. Text of blanks alone gives an empty string.
std::string Trim(std::string_view text)
{
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t\r");
    // With " 5.5" followed by a CR, begin is 1 and end is 3, so 3 characters are kept: "5.5".
    return std::string(text.substr(begin, end - begin + 1));
}

// Accepts the text only when the whole of it is one finite number. On failure value may already
// have been overwritten, so callers use it only after true.
bool ParseDouble(const std::string& text, double& value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtod reports a range error through errno but never clears it, so an older error would
    // otherwise be taken for this one.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // The comparison with the end refuses trailing text such as "5mm"; isfinite refuses "inf" and
    // "nan", which strtod itself accepts.
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

// Base 10 throughout: "010" is 10, while "0x10" stops at the x and "2.5" at the point, and both
// are refused.
bool ParseInteger(const std::string& text, long long& value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end == text.c_str() + text.size();
}

bool ParseUnsigned64(const std::string& text, std::uint64_t& value)
{
    // strtoull accepts a sign and would turn "-1" into the largest 64-bit value. Callers pass
    // trimmed text, so a sign can only stand first.
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && end == text.c_str() + text.size();
}

// The words are compared exactly, in lower case: "on" passes, "On" does not. The flag is left
// untouched when no word matches.
bool ParseFlag(const std::string& text, bool& value)
{
    static const char* const kTrue[] = {"true", "yes", "on", "1"};
    static const char* const kFalse[] = {"false", "no", "off", "0"};
    for (const char* t : kTrue) {
        if (text == t) {
            value = true;
            return true;
        }
    }
    for (const char* f : kFalse) {
        if (text == f) {
            value = false;
            return true;
        }
    }
    return false;
}

// "X" or "X,Y"; one value stands for both axes.
bool ParsePair(const std::string& text, std::array<double, 2>& pair)
{
    // Only the first comma splits, so "1,2,3" leaves "2,3" for the second number and is refused
    // there, as is an empty half.
    const auto comma = text.find(',');
    if (comma == std::string::npos) {
        if (!ParseDouble(Trim(text), pair[0])) {
            return false;
        }
        pair[1] = pair[0];
        return true;
    }
    return ParseDouble(Trim(text.substr(0, comma)), pair[0]) &&
           ParseDouble(Trim(text.substr(comma + 1)), pair[1]);
}

// Keeps empty items so that the caller can refuse them: "a," gives "a" and an empty item, and
// empty text gives one empty item.
std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t from = 0;
    // The bound includes text.size(): after a comma at the very end, from equals the size and one
    // more round adds the empty last item.
    while (from <= text.size()) {
        const auto comma = text.find(',', from);
        const auto to = comma == std::string::npos ? text.size() : comma;
        items.push_back(Trim(std::string_view(text).substr(from, to - from)));
        from = to + 1;
    }
    return items;
}

// Builds the message and returns false, so that a branch can report and leave in one return
// statement.
bool Bad(std::string& error, std::string_view key, const std::string& value, const char* what)
{
    error = "--" + std::string(key) + ": '" + value + "' " + what;
    return false;
}

} // namespace

// Numbers given by name win over the count. Otherwise they run upwards from 41001: three heads are
// 41001, 41002 and 41003.
std::vector<std::uint32_t> BenchSettings::HeadSerials() const
{
    if (!serials.empty()) {
        return serials;
    }
    std::vector<std::uint32_t> numbers;
    for (int i = 0; i < heads; ++i) {
        numbers.push_back(41001u + static_cast<std::uint32_t>(i));
    }
    return numbers;
}

// X and Y differ in all three of their figures, so a result of one axis can be told from the
// other's. Settings not named here keep the defaults of OpticsSettings.
OpticsSettings BenchSettings::DemoOptics()
{
    OpticsSettings o;
    o.wavelengthNm = 633.0;
    o.axis[0] = {1.3, 1000.0, 0.0};
    o.axis[1] = {1.5, 1200.0, -50.0};
    o.focalLengthMm = 200.0;
    o.laserLensDistanceMm = 100.0;
    o.lensScanHeadDistanceMm = 30.0;
    return o;
}

// Works in two stages: the switch parses the text by the key's kind into one of the four locals,
// then the chain of branches checks the range for that key and stores the value. A later call for
// the same key replaces the earlier value, except for the profiler faults, which add up.
bool ApplyBenchSetting(BenchSettings& s, std::string_view key, std::string_view rawValue,
                       std::string& error)
{
    const Key* k = FindKey(key);
    if (!k) {
        error = "unknown option '" + std::string(key) + "'";
        return false;
    }
    const std::string value = Trim(rawValue);
    double number = 0.0;
    long long integer = 0;
    std::array<double, 2> pair{};
    bool flag = false;
    switch (k->kind) {
    case Kind::Number:
        if (!ParseDouble(value, number)) {
            return Bad(error, key, value, "is not a number");
        }
        break;
    case Kind::Pair:
        if (!ParsePair(value, pair)) {
            return Bad(error, key, value, "is not a number or a pair X,Y of numbers");
        }
        break;
    case Kind::Integer:
        // A seed may use all 64 unsigned bits, more than long long holds, so its branch below
        // parses it with ParseUnsigned64.
        if (key != "seed" && !ParseInteger(value, integer)) {
            return Bad(error, key, value, "is not a whole number");
        }
        break;
    case Kind::Flag:
        if (!ParseFlag(value, flag)) {
            return Bad(error, key, value, "is not true or false");
        }
        break;
    // Text has no common form; the branches below that need one check it themselves.
    case Kind::Text:
        break;
    }

    OpticsSettings& o = s.optics;
    if (key == "wavelength") {
        if (number <= 0.0) {
            return Bad(error, key, value, "must be positive");
        }
        o.wavelengthNm = number;
    } else if (key == "m2") {
        // No real beam has a factor below 1, the diffraction limit. A single value has been copied
        // to both axes by ParsePair, so both are checked in either case.
        if (pair[0] < 1.0 || pair[1] < 1.0) {
            return Bad(error, key, value, "must be at least 1");
        }
        o.axis[0].m2 = pair[0];
        o.axis[1].m2 = pair[1];
    } else if (key == "modes") {
        // The parser's message knows nothing of the option, so the name is put in front to match
        // the messages made by Bad.
        if (!ParseModes(value, o.modes, error)) {
            error = "--modes: " + error;
            return false;
        }
    } else if (key == "rotation") {
        o.rotationDeg = number;
    } else if (key == "jitter") {
        if (number < 0.0) {
            return Bad(error, key, value, "must not be negative");
        }
        s.jitterUm = number;
    } else if (key == "read-latency" || key == "read-jitter") {
        if (number < 0.0 || number > 10000.0) {
            return Bad(error, key, value, "must lie between 0 and 10000");
        }
        (key == "read-latency" ? s.readLatencyMs : s.readJitterMs) = number;
    } else if (key == "baseline" || key == "baseline-noise") {
        if (number < 0.0 || number > 0.5) {
            return Bad(error, key, value, "must lie between 0 and 0.5");
        }
        (key == "baseline" ? s.baseline : s.baselineNoise) = number;
    } else if (key == "waist-diameter") {
        if (pair[0] <= 0.0 || pair[1] <= 0.0) {
            return Bad(error, key, value, "must be positive");
        }
        o.axis[0].d0Um = pair[0];
        o.axis[1].d0Um = pair[1];
    } else if (key == "waist-location") {
        o.axis[0].z0Mm = pair[0];
        o.axis[1].z0Mm = pair[1];
    } else if (key == "laser-lens") {
        if (number < 0.0) {
            return Bad(error, key, value, "must not be negative");
        }
        o.laserLensDistanceMm = number;
    } else if (key == "focal") {
        // A diverging lens makes no waist behind it to measure.
        if (number <= 0.0) {
            return Bad(error, key, value, "must be positive");
        }
        o.focalLengthMm = number;
        // Drops a lens chosen earlier, for instance by the configuration file; otherwise
        // ResolveBenchSettings would replace this focal length with the one from the lens table.
        s.lensIndex.reset();
    } else if (key == "lens") {
        if (integer < 0 || integer >= static_cast<long long>(kLensCount)) {
            return Bad(error, key, value, "is not an index of the lens table (0 to 13)");
        }
        // Only the index is kept here. The focal length also depends on the wavelength, which may
        // be set later, so ResolveBenchSettings looks it up.
        s.lensIndex = static_cast<int>(integer);
    } else if (key == "lens-head") {
        if (number < 0.0) {
            return Bad(error, key, value, "must not be negative");
        }
        o.lensScanHeadDistanceMm = number;
    } else if (key == "noise") {
        if (number < 0.0 || number > 1.0) {
            return Bad(error, key, value, "must lie between 0 and 1");
        }
        s.noise = number;
    } else if (key == "seed") {
        if (!ParseUnsigned64(value, s.seed)) {
            return Bad(error, key, value, "is not a whole number of 0 or more");
        }
    } else if (key == "time-scale") {
        if (number <= 0.0) {
            return Bad(error, key, value, "must be positive");
        }
        s.timeScale = number;
    } else if (key == "heads") {
        if (integer < 1 || integer > 16) {
            return Bad(error, key, value, "must lie between 1 and 16");
        }
        s.heads = static_cast<int>(integer);
        // Remembered so that ResolveBenchSettings can tell a count the user asked for from the
        // default, which a list of serial numbers may override.
        s.headsGiven = true;
    } else if (key == "serials") {
        // Collected in a local list first, so that a bad number in the middle leaves the earlier
        // serials in place. A good list replaces the old one as a whole.
        std::vector<std::uint32_t> serials;
        for (const std::string& sn : SplitList(value)) {
            std::uint64_t serial = 0;
            if (!ParseUnsigned64(sn, serial) || serial == 0 || serial > 0xFFFFFFFFu) {
                return Bad(error, key, value, "is not a list of serial numbers (1 to 4294967295)");
            }
            serials.push_back(static_cast<std::uint32_t>(serial));
        }
        s.serials = std::move(serials);
    } else if (key == "stage-start") {
        if (number < 0.0 || number > 500.0) {
            return Bad(error, key, value, "must lie on the rail, 0 to 500 mm");
        }
        s.stageStartMm = number;
    } else if (key == "stage-unreferenced") {
        // The option names the opposite of what is stored: true means that the controller has not
        // been homed.
        s.stageReferenced = !flag;
    } else if (key == "configure") {
        s.configure = flag;
    } else if (key == "trace") {
        s.trace = flag;
    } else if (key == "activated") {
        s.activated = flag;
    } else if (key.rfind("controller-", 0) == 0) {
        // 11 is the length of "controller-", so "controller-silent" passes on "silent". The answer
        // of SetControllerFault is not looked at, so a key added to kKeys with this prefix must
        // end in a fault name it knows.
        SetControllerFault(s.controllerFaults, key.substr(11), flag);
    } else if (key == "profiler-refuse" || key == "profiler-raise") {
        // The same rule as for the automation object: the prefix and at least one more character.
        // Each use appends, so operations from the configuration file stay when the command line
        // names more.
        if (value.size() < 5 || value.compare(0, 4, "ObAs") != 0) {
            return Bad(error, key, value, "is not a profiler operation (ObAs...)");
        }
        (key == "profiler-refuse" ? s.profilerRefuse : s.profilerRaise).push_back(value);
    } else if (key == "profiler-mismatch") {
        if (integer < -BenchProfiler::kMaxPositionCountMismatch ||
            integer > BenchProfiler::kMaxPositionCountMismatch) {
            return Bad(error, key, value, "must lie between -1000 and 1000");
        }
        s.profilerPositionMismatch = static_cast<int>(integer);
    } else if (key == "camera") {
        s.camera = flag;
    } else if (key == "camera-address") {
        // Only the characters are checked: digits, points, colons and hexadecimal letters, as
        // numeric IPv4 and IPv6 addresses use. This also keeps out quotes and backslashes, which
        // CameraTruthJson would write unescaped.
        if (value.empty() ||
            value.find_first_not_of("0123456789.:abcdefABCDEF") != std::string::npos) {
            return Bad(error, key, value, "is not an address");
        }
        s.cameraAddress = value;
    } else if (key == "camera-serial") {
        // Letters and digits alone also keep the text fit for CameraTruthJson, which puts it
        // between quotes as it stands, once as the serial and once inside the device ID.
        if (value.empty() || value.size() > 15 ||
            value.find_first_not_of(
                "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") !=
                std::string::npos) {
            return Bad(error, key, value, "is not a serial number (1 to 15 letters and digits)");
        }
        s.cameraSerial = value;
    } else if (key == "camera-size") {
        // Pairs are parsed as doubles, so a fraction such as 1280.5 has to be refused here, before
        // the casts would cut it off. A single value gives a square sensor: 1024 means 1024 x
        // 1024.
        if (pair[0] != std::floor(pair[0]) || pair[1] != std::floor(pair[1]) || pair[0] < 16 ||
            pair[1] < 16 || pair[0] > 2048 || pair[1] > 2048) {
            return Bad(error, key, value, "must be whole numbers of pixels from 16 to 2048");
        }
        s.cameraSensor.width = static_cast<int>(pair[0]);
        s.cameraSensor.height = static_cast<int>(pair[1]);
    } else if (key == "camera-pixel") {
        if (number <= 0.0 || number > 100.0) {
            return Bad(error, key, value, "must lie above 0 and at most 100");
        }
        s.cameraSensor.pixelUm = number;
    } else if (key == "camera-brightness" || key == "camera-read-noise") {
        if (number < 0.0) {
            return Bad(error, key, value, "must not be negative");
        }
        (key == "camera-brightness" ? s.cameraSensor.electronsPerUs
                                    : s.cameraSensor.readNoiseElectrons) = number;
    } else if (key == "camera-black-level") {
        // 4095 is the highest count of a 12-bit converter, 2^12 - 1.
        if (number < 0.0 || number > 4095.0) {
            return Bad(error, key, value, "must lie between 0 and 4095");
        }
        s.cameraSensor.blackLevelCounts = number;
    }
    return true;
}

// Stops at the first bad line and reports it as file:line: message. Settings from the lines before
// it have already been applied, so after false the settings are only partly filled.
bool ReadBenchConfig(std::string_view text, std::string_view fileName, BenchSettings& settings,
                     std::string& error)
{
    std::istringstream in{std::string(text)};
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so the number agrees with the one an editor
        // shows.
        ++number;
        // A '#' cuts the line wherever it stands, even inside a value. Without one, hash is npos
        // and substr keeps the whole line.
        const auto hash = line.find('#');
        const std::string content = Trim(std::string_view(line).substr(0, hash));
        if (content.empty()) {
            continue;
        }
        // The first '=' separates key and value; any further one belongs to the value. A flag
        // needs its value here too, as in "trace = true".
        const auto equals = content.find('=');
        std::string message;
        if (equals == std::string::npos) {
            message = "expected 'key = value'";
        } else {
            const std::string key = Trim(std::string_view(content).substr(0, equals));
            const std::string value = Trim(std::string_view(content).substr(equals + 1));
            if (key.empty()) {
                message = "expected 'key = value'";
            } else if (ApplyBenchSetting(settings, key, value, message)) {
                // Only an accepted setting goes on to the next line; the other paths have filled
                // message and fall through to the error below.
                continue;
            }
        }
        error = std::string(fileName) + ":" + std::to_string(number) + ": " + message;
        return false;
    }
    return true;
}

// Runs once all keys are applied, since its results must not depend on their order. It changes the
// settings: the focal length when a lens is chosen, and the head count when serials are given.
bool ResolveBenchSettings(BenchSettings& s, std::string& error)
{
    // Index 0 stands for the --focal length, which is then left as it is.
    if (s.lensIndex && *s.lensIndex > 0) {
        std::vector<CLens> table;
        AppendLensTable(table, static_cast<float>(s.optics.focalLengthMm));
        const float focal = table[static_cast<std::size_t>(*s.lensIndex)].FocalLengthAt(
            static_cast<float>(s.optics.wavelengthNm));
        // Zero, infinity and NaN are refused before they can replace the focal length.
        if (!(focal != 0.0f) || !std::isfinite(focal)) {
            error = "--lens: lens " + std::to_string(*s.lensIndex) +
                    " has no focal length at this wavelength";
            return false;
        }
        s.optics.focalLengthMm = focal;
    }
    if (!s.serials.empty()) {
        const int named = static_cast<int>(s.serials.size());
        // Three serials without --heads set heads to 3; with --heads 2 they are an error. The
        // default count never conflicts, because headsGiven is false for it.
        if (s.headsGiven && s.heads != named) {
            error = "--serials names " + std::to_string(named) + " heads but --heads is " +
                    std::to_string(s.heads);
            return false;
        }
        // The same limit as for --heads, needed again because the length of the list is not
        // checked when it is read.
        if (named > 16) {
            error = "--serials: at most 16 heads";
            return false;
        }
        s.heads = named;
    }
    try {
        // Built only for the checks in its constructor, which throws when the optics make no
        // sense, and dropped at once. It has to follow the lens lookup, so that the final focal
        // length is the one checked.
        BeamOptics check(s.optics);
    } catch (const std::invalid_argument& e) {
        error = std::string("the set-up describes no beam: ") + e.what();
        return false;
    }
    return true;
}

// Goes through the arguments twice, first for configuration files and then for the options. After
// false the result may be partly filled and only the error counts.
bool ParseBenchCommandLine(const std::vector<std::string>& args, BenchCommandLine& result,
                           std::string& error)
{
    // Starts from the defaults, so nothing remains from an earlier use of the same object.
    result = BenchCommandLine{};
    // The configuration file first, so that options override it wherever they stand.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string file;
        if (args[i] == "--config") {
            if (i + 1 >= args.size()) {
                error = "--config needs a file name";
                return false;
            }
            file = args[i + 1];
        } else if (args[i].rfind("--config=", 0) == 0) {
            file = args[i].substr(9);
        } else {
            continue;
        }
        std::error_code ec;
        // The form with an error code does not throw. A missing file passes this test and is
        // reported as unreadable when the stream fails to open.
        const auto status = std::filesystem::status(file, ec);
        if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
            // A directory, a FIFO or a device would hang or never end.
            error = "--config: '" + file + "' is not a regular file";
            return false;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            error = "--config: cannot read '" + file + "'";
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        // Each --config is read in the order given, so a later file overrides keys of an earlier
        // one.
        if (!ReadBenchConfig(text.str(), file, result.settings, error)) {
            return false;
        }
    }

    // These follow the options only. A lens in the configuration file and --focal on the command
    // line are therefore no conflict: the option wins.
    bool focalGiven = false;
    bool lensGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--config") {
            // Skips the file name as well. The first pass has already refused a --config at the
            // very end, so a name is there to skip.
            ++i;
            continue;
        }
        if (arg.rfind("--config=", 0) == 0) {
            continue;
        }
        if (arg == "--print-truth") {
            // An action and no setting: it has no entry in kKeys, so a configuration file cannot
            // ask for it.
            result.action = BenchAction::PrintTruth;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            result.action = BenchAction::Help;
            // Leaves at once, without looking at later options or calling ResolveBenchSettings. A
            // bad configuration file or an earlier bad option is still reported first.
            return true;
        }
        // The length test refuses a bare "--", which has no name after the dashes.
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            error = "unexpected argument '" + arg + "' (see --help)";
            return false;
        }
        std::string key = arg.substr(2);
        std::string value;
        const auto equals = key.find('=');
        // The key is looked up before its value is taken, because its kind decides whether the
        // next argument belongs to it.
        const Key* k = FindKey(equals == std::string::npos ? key : key.substr(0, equals));
        if (!k) {
            error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
        if (equals != std::string::npos) {
            // The value is copied before resize cuts it off: "noise=0.02" has its '=' at 5, giving
            // the value "0.02" and the key "noise".
            value = key.substr(equals + 1);
            key.resize(equals);
        } else if (k->kind == Kind::Flag) {
            // A flag never takes the next argument: "--trace --noise 0.01" sets both, and
            // switching a flag off needs the form --trace=false.
            value = "true";
        } else if (i + 1 < args.size()) {
            // Taken as it stands, even with a leading minus, so "--waist-location -50" works.
            value = args[++i];
        } else {
            error = arg + " needs a value";
            return false;
        }
        focalGiven = focalGiven || key == "focal";
        lensGiven = lensGiven || key == "lens";
        if (focalGiven && lensGiven) {
            error = "give either --focal or --lens, not both";
            return false;
        }
        if (!ApplyBenchSetting(result.settings, key, value, error)) {
            return false;
        }
    }
    return ResolveBenchSettings(result.settings, error);
}

// Reports set-ups that are valid but cannot be measured in full, so these are warnings and not
// errors. Expects settings that ResolveBenchSettings has finished, since the focus depends on the
// final focal length.
std::vector<std::string> BenchSetupWarnings(const BenchSettings& settings)
{
    std::vector<std::string> warnings;
    try {
        const Truth truth = BeamOptics(settings.optics).GetTruth();
        static const char* const kAxis[2] = {"X", "Y"};
        for (int a = 0; a < 2; ++a) {
            const double stage = truth.axis[static_cast<std::size_t>(a)].focusStageMm;
            // Both ends of the travel count as reachable.
            if (stage < 0.0 || stage > kStageTravelMm) {
                char line[200];
                std::snprintf(line, sizeof line,
                              "the focused waist of %s lies at stage position %.1f mm, outside "
                              "the stage's travel 0-%.0f mm: a measurement cannot reach it",
                              kAxis[a], stage, kStageTravelMm);
                warnings.push_back(line);
            }
        }
    } catch (const std::invalid_argument&) {
        // No beam: ResolveBenchSettings says so.
    }
    return warnings;
}

// Writes the sensor's figures as one JSON object. 17 significant digits let a reader get back
// exactly the same doubles, and the full scale follows from the bits: 12 give (1 << 12) - 1 =
// 4095.
std::string CameraTruthJson(const BenchSettings& s)
{
    const CameraSensorSettings& c = s.cameraSensor;
    char text[640];
    std::snprintf(text, sizeof text,
                  "{\"device_id\":\"Aravis-Fake-%s\",\"address\":\"%s\",\"serial\":\"%s\","
                  "\"width_px\":%d,\"height_px\":%d,\"pixel_um\":%.17g,\"bits\":%d,"
                  "\"full_scale\":%u,\"full_well_e\":%.17g,\"read_noise_e\":%.17g,"
                  "\"black_level_counts\":%.17g,\"electrons_per_us\":%.17g,\"seed\":%llu}",
                  s.cameraSerial.c_str(), s.cameraAddress.c_str(), s.cameraSerial.c_str(), c.width,
                  c.height, c.pixelUm, c.bits, (1u << c.bits) - 1u, c.fullWellElectrons,
                  c.readNoiseElectrons, c.blackLevelCounts, c.electronsPerUs,
                  static_cast<unsigned long long>(s.seed));
    return text;
}

// Fixed text followed by one line for each entry of kKeys, so a new key appears in the help by
// itself.
std::string BenchUsage()
{
    std::string text =
        "Usage: zelbench [--config FILE] [--print-truth] [options]\n"
        "The same keys serve in the configuration file, one 'key = value' per line, '#' starts\n"
        "a comment.\n"
        "--print-truth gives per head axis the true second-moment (4 sigma) waist diameter, its\n"
        "location, the divergence and M2, of the laser and behind the lens. With --modes the\n"
        "waist and location are the fundamental mode's; HG m n are the orders along the beam's\n"
        "x and y, LG p l radial and azimuthal; M2 is then sum p(2m+1) / sum p per axis,\n"
        "2p+|l|+1 per LG mode.\n"
        "The head's widths are those a profiler computes from its sampled profile, with their\n"
        "bias by design, for a Gaussian beam: the 13.5 % clip width is 0.06 % wider than the\n"
        "1/e2 diameter (13.5 % lies below 1/e2 = 13.53 %) and more with coarse sampling (linear\n"
        "interpolation across the wing: +0.16 % at 32 samples per diameter, +0.5 % at 16, +2 %\n"
        "at 8); the 4 sigma width is within 0.02 % but, without noise, counts are whole\n"
        "numbers: with the 12-bit converter the dark level (40.95 counts) rounds to 41 and\n"
        "wings adding less than 0.55 count are lost, 0.05 % narrow (any noise above a third of\n"
        "a count dithers this away). For other beams the clip width is no second moment at all.\n"
        "--camera also serves a GigE Vision camera (Aravis's fake camera) on --camera-address,\n"
        "which must be a local interface's (two cameras on one address alias: give each bench\n"
        "its own, e.g. in a network namespace), and prints 'camera ID ADDRESS' (its Aravis ID)\n"
        "before the ready line. Its sensor: 1280 x 1024 pixels of 5.5 um, 12 bits; Mono16\n"
        "frames carry the counts 0-4095 unshifted, Mono8 their top 8 bits, other formats read\n"
        "as Mono8. The beam is centred on the sensor as it stands at the middle of the exposure;\n"
        "counts follow exposure (10 us-10 s) and gain (0-10, in dB), from a full well of 10000\n"
        "electrons, with shot and read noise, the black level and saturation at 4095. A frame\n"
        "takes its exposure (divided by the time scale, at most 0.2 s of waiting), which the\n"
        "busy account books. TriggerMode On with TriggerSource Software takes one frame per\n"
        "TriggerSoftware. With --camera, --print-truth adds the sensor under \"camera\".\n";
    for (const Key& k : kKeys) {
        // The indent, the padded name, a space and the newline take 40 of the 159 usable
        // characters, which leaves 119 for the help of a key; snprintf would cut a longer one and
        // lose its newline.
        char line[160];
        // A flag has an empty argument and gets no space after its name. Padding to 34 characters
        // lines up the help texts.
        const std::string option = std::string(k.name) + (*k.argument ? " " : "") + k.argument;
        std::snprintf(line, sizeof line, "  --%-34s %s\n", option.c_str(), k.help);
        text += line;
    }
    return text;
}

} // namespace zel
