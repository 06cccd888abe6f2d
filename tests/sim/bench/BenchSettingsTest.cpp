/*
 * Checks how the bench's settings are read from a command line and from a config file, and what is
 * derived from them: the beam's truth, the head serials, the camera's truth and the warnings about
 * the set-up. Most tests go through two helpers, one that expects the parser to accept its
 * arguments and hands back the result, and one that expects a refusal and hands back the message.
 * Messages are compared as whole strings, so a change of wording in the parser must be made here
 * too. The file tests also fix the precedence: the command line wins over the file.
 */
#include "sim/bench/BenchSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace zel {
namespace {

// The words of a command line written as one text.
std::vector<std::string> Words(const std::string& line)
{
    // Splits at white space only and knows no quotes, so an argument that contains a space has to
    // be given to the parser as a list element instead.
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

BenchCommandLine Parse(const std::vector<std::string>& args)
{
    // A refusal is reported with the parser's own message but does not stop the test, which then
    // goes on with whatever was filled in so far.
    BenchCommandLine result;
    std::string error;
    EXPECT_TRUE(ParseBenchCommandLine(args, result, error)) << error;
    return result;
}

std::string ParseError(const std::vector<std::string>& args)
{
    // The result is dropped, so nothing here checks which settings a refused command line leaves
    // behind.
    BenchCommandLine result;
    std::string error;
    EXPECT_FALSE(ParseBenchCommandLine(args, result, error));
    return error;
}

TEST(BenchSettings, DefaultsGiveADemoBeamFocusedWellInsideTheTravel)
{
    const BenchCommandLine c = Parse({});
    EXPECT_EQ(c.action, BenchAction::Serve);
    const Truth truth = BeamOptics(c.settings.optics).GetTruth();
    // Three Rayleigh lengths on both sides of the focus must fit on the 500 mm rail, on X and on
    // Y, so that a run can reach the far field as well as the waist.
    for (const AxisTruth& axis : truth.axis) {
        EXPECT_GT(axis.focusStageMm - 3 * axis.focusRayleighMm, 0.0);
        EXPECT_LT(axis.focusStageMm + 3 * axis.focusRayleighMm, 500.0);
    }
    // The axes differ on purpose: with equal values, X and Y could be swapped without a test
    // noticing.
    EXPECT_NE(truth.axis[0].m2, truth.axis[1].m2);
}

TEST(BenchSettings, OptionsSetEveryValueInBothSpellings)
{
    // Values follow either a space or an equals sign. A value may start with a minus sign
    // (-20,35.5) without being taken for an option, and a switch without a value, such as
    // --configure, means true. The seed is 2^64 - 1, the largest an unsigned 64-bit number holds;
    // a detour through double would not keep it exactly.
    const BenchCommandLine c =
        Parse(Words("--wavelength 1064 --m2=1.1,1.7 --waist-diameter 800 --waist-location -20,35.5 "
                    "--laser-lens 50 --focal 150 --lens-head=40 --noise 0.01 "
                    "--seed 18446744073709551615 --time-scale 25 --serials 7,41002,9 --configure "
                    "--trace=no --controller-garbage --controller-fault-bit=on --stage-start 12.5 "
                    "--stage-unreferenced --profiler-refuse ObAsAutoFindForZel "
                    "--profiler-raise=ObAsGetGain --profiler-mismatch -2 --print-truth "
                    "--modes 00:0.6,10:0.3,LG01:0.1 --rotation=-12.5 --jitter 4 --baseline 0.02 "
                    "--baseline-noise=0.001"));
    const BenchSettings& s = c.settings;
    EXPECT_EQ(ModesToText(s.optics.modes), "00:0.6,10:0.3,LG01:0.1");
    EXPECT_EQ(s.optics.rotationDeg, -12.5);
    EXPECT_EQ(s.jitterUm, 4.0);
    EXPECT_EQ(s.baseline, 0.02);
    EXPECT_EQ(s.baselineNoise, 0.001);
    EXPECT_EQ(c.action, BenchAction::PrintTruth);
    EXPECT_EQ(s.optics.wavelengthNm, 1064.0);
    EXPECT_EQ(s.optics.axis[0].m2, 1.1);
    EXPECT_EQ(s.optics.axis[1].m2, 1.7);
    // A single value goes to both axes, whereas a pair, as for m2, gives X first and then Y.
    EXPECT_EQ(s.optics.axis[0].d0Um, 800.0);
    EXPECT_EQ(s.optics.axis[1].d0Um, 800.0);
    EXPECT_EQ(s.optics.axis[0].z0Mm, -20.0);
    EXPECT_EQ(s.optics.axis[1].z0Mm, 35.5);
    EXPECT_EQ(s.optics.laserLensDistanceMm, 50.0);
    EXPECT_EQ(s.optics.focalLengthMm, 150.0);
    EXPECT_EQ(s.optics.lensScanHeadDistanceMm, 40.0);
    EXPECT_EQ(s.noise, 0.01);
    EXPECT_EQ(s.seed, 18446744073709551615ull);
    EXPECT_EQ(s.timeScale, 25.0);
    // The serials keep the order in which they were typed, and the number of heads follows from
    // the list without --heads.
    EXPECT_EQ(s.HeadSerials(), (std::vector<std::uint32_t>{7, 41002, 9}));
    EXPECT_EQ(s.heads, 3);
    EXPECT_TRUE(s.configure);
    EXPECT_FALSE(s.trace);
    EXPECT_TRUE(s.controllerFaults.garbage);
    EXPECT_TRUE(s.controllerFaults.faultBit);
    EXPECT_FALSE(s.controllerFaults.silent);
    EXPECT_EQ(s.stageStartMm, 12.5);
    EXPECT_FALSE(s.stageReferenced);
    EXPECT_EQ(s.profilerRefuse, std::vector<std::string>{"ObAsAutoFindForZel"});
    EXPECT_EQ(s.profilerRaise, std::vector<std::string>{"ObAsGetGain"});
    EXPECT_EQ(s.profilerPositionMismatch, -2);
    // The reverse case: with only a number of heads, the serials are made up by counting on from
    // 41001.
    EXPECT_EQ(Parse({"--heads", "3"}).settings.HeadSerials(),
              (std::vector<std::uint32_t>{41001, 41002, 41003}));
}

TEST(BenchSettings, EveryControllerFaultHasItsOption)
{
    // The loop takes its names from the fault table itself, so a fault added there fails here
    // until it has both an option and an entry in the usage text.
    for (const std::string_view name : ControllerFaultNames()) {
        const BenchCommandLine c = Parse({"--controller-" + std::string(name)});
        bool on = false;
        ASSERT_TRUE(ControllerFaultIsSet(c.settings.controllerFaults, name, on));
        EXPECT_TRUE(on) << name;
        EXPECT_NE(BenchUsage().find("--controller-" + std::string(name)), std::string::npos);
    }
}

TEST(BenchSettings, LensIndexTakesTheTablesFocalLengthAtTheWavelength)
{
    // The wavelength stands after the lens in the second command line and still changes the focal
    // length, so the table can be consulted only once the wavelength is known. Looking it up as
    // soon as --lens is read would give both the same value.
    const BenchCommandLine c = Parse({"--lens", "5"});
    const BenchCommandLine atOther = Parse({"--lens", "5", "--wavelength", "1064"});
    EXPECT_GT(c.settings.optics.focalLengthMm, 0.0);
    EXPECT_NE(c.settings.optics.focalLengthMm, 200.0);
    EXPECT_NE(atOther.settings.optics.focalLengthMm, c.settings.optics.focalLengthMm);
    // Entry 0 is the user's own lens: the typed focal length stays.
    EXPECT_EQ(Parse({"--lens", "0"}).settings.optics.focalLengthMm, 200.0);
}

TEST(BenchSettings, BadOptionsGiveOneClearLine)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Several cases sit at the edge of what a plain conversion would let through. The C library's
    // strtod reads "nan" as a number, and NaN passes a test such as "x <= 0 is an error". Its
    // strtoull takes "-1" and wraps it to 2^64 - 1. The serial 4294967296 is 2^32, one more than
    // 32 bits hold. /dev/null and /tmp exist but are not regular files.
    const Case cases[] = {
        {{"--wavelength", "abc"}, "--wavelength: 'abc' is not a number"},
        {{"--wavelength", "0"}, "--wavelength: '0' must be positive"},
        {{"--wavelength", "nan"}, "--wavelength: 'nan' is not a number"},
        {{"--m2", "1.2,x"}, "--m2: '1.2,x' is not a number or a pair X,Y of numbers"},
        {{"--m2", "0.9"}, "--m2: '0.9' must be at least 1"},
        {{"--modes", "00:1,1:2"},
         "--modes: '1:2' is not a mode: two index digits (HG or LG before them), ':' and its "
         "relative power, as 10:0.3"},
        {{"--modes", "10:0"}, "--modes: '10:0': the relative power must be a positive number"},
        {{"--baseline", "0.7"}, "--baseline: '0.7' must lie between 0 and 0.5"},
        {{"--jitter", "-1"}, "--jitter: '-1' must not be negative"},
        {{"--waist-diameter", "-1"}, "--waist-diameter: '-1' must be positive"},
        {{"--focal", "0"}, "--focal: '0' must be positive"},
        {{"--focal", "-100"}, "--focal: '-100' must be positive"},
        {{"--config", "/dev/null"}, "--config: '/dev/null' is not a regular file"},
        {{"--config", "/tmp"}, "--config: '/tmp' is not a regular file"},
        {{"--lens", "14"}, "--lens: '14' is not an index of the lens table (0 to 13)"},
        {{"--lens", "2.5"}, "--lens: '2.5' is not a whole number"},
        {{"--focal", "100", "--lens", "3"}, "give either --focal or --lens, not both"},
        {{"--noise", "2"}, "--noise: '2' must lie between 0 and 1"},
        {{"--seed", "-1"}, "--seed: '-1' is not a whole number of 0 or more"},
        {{"--time-scale", "0"}, "--time-scale: '0' must be positive"},
        {{"--heads", "0"}, "--heads: '0' must lie between 1 and 16"},
        {{"--heads", "2", "--serials", "5"}, "--serials names 1 heads but --heads is 2"},
        {{"--serials", "5,,6"},
         "--serials: '5,,6' is not a list of serial numbers (1 to 4294967295)"},
        {{"--serials", "A1"}, "--serials: 'A1' is not a list of serial numbers (1 to 4294967295)"},
        {{"--serials", "4294967296"},
         "--serials: '4294967296' is not a list of serial numbers (1 to 4294967295)"},
        {{"--profiler-refuse", "Measure"},
         "--profiler-refuse: 'Measure' is not a profiler operation (ObAs...)"},
        {{"--profiler-mismatch", "5000"},
         "--profiler-mismatch: '5000' must lie between -1000 and 1000"},
        {{"--stage-start", "501"}, "--stage-start: '501' must lie on the rail, 0 to 500 mm"},
        {{"--configure=maybe"}, "--configure: 'maybe' is not true or false"},
        {{"--camera-address", "lo; rm -rf /"},
         "--camera-address: 'lo; rm -rf /' is not an address"},
        {{"--camera-serial", "ZB 01"},
         "--camera-serial: 'ZB 01' is not a serial number (1 to 15 letters and digits)"},
        {{"--camera-serial", "ZB-01"},
         "--camera-serial: 'ZB-01' is not a serial number (1 to 15 letters and digits)"},
        {{"--camera-size", "640.5,480"},
         "--camera-size: '640.5,480' must be whole numbers of pixels from 16 to 2048"},
        {{"--camera-pixel", "0"}, "--camera-pixel: '0' must lie above 0 and at most 100"},
        {{"--camera-read-noise", "-1"}, "--camera-read-noise: '-1' must not be negative"},
        {{"--camera-black-level", "5000"},
         "--camera-black-level: '5000' must lie between 0 and 4095"},
        {{"--colour", "red"}, "unknown option '--colour' (see --help)"},
        {{"stray"}, "unexpected argument 'stray' (see --help)"},
        {{"--wavelength"}, "--wavelength needs a value"},
        {{"--config"}, "--config needs a file name"},
        {{"--config", "/nonexistent/zelbench.conf"},
         "--config: cannot read '/nonexistent/zelbench.conf'"},
    };
    for (const Case& c : cases) {
        // The value is quoted as it was typed, including the good half of a pair, so the user can
        // find it again on the command line.
        EXPECT_EQ(ParseError(c.args), c.message);
    }
}

TEST(BenchSettings, CameraOptionsSetTheCameraAndItsTruth)
{
    const BenchCommandLine line =
        Parse(Words("--camera --camera-address 127.0.0.2 --camera-serial ZT7 --camera-size 640,480 "
                    "--camera-pixel 3.45 --camera-brightness 2e4 --camera-read-noise 3 "
                    "--camera-black-level 64 --seed 9"));
    const BenchSettings& s = line.settings;
    EXPECT_TRUE(s.camera);
    EXPECT_EQ(s.cameraAddress, "127.0.0.2");
    EXPECT_EQ(s.cameraSerial, "ZT7");
    EXPECT_EQ(s.cameraSensor.width, 640);
    EXPECT_EQ(s.cameraSensor.height, 480);
    EXPECT_EQ(s.cameraSensor.pixelUm, 3.45);
    EXPECT_EQ(s.cameraSensor.electronsPerUs, 2e4);
    EXPECT_EQ(s.cameraSensor.readNoiseElectrons, 3.0);
    EXPECT_EQ(s.cameraSensor.blackLevelCounts, 64.0);
    // The pixel size prints with 17 significant digits, enough to read the same double back, hence
    // 3.4500000000000002 for 3.45. The full scale follows from the bits, 2^12 - 1 = 4095, the
    // device id ends in the serial, and the seed is the bench's own.
    EXPECT_EQ(CameraTruthJson(s),
              "{\"device_id\":\"Aravis-Fake-ZT7\",\"address\":\"127.0.0.2\",\"serial\":\"ZT7\","
              "\"width_px\":640,\"height_px\":480,\"pixel_um\":3.4500000000000002,\"bits\":12,"
              "\"full_scale\":4095,\"full_well_e\":10000,\"read_noise_e\":3,"
              "\"black_level_counts\":64,\"electrons_per_us\":20000,\"seed\":9}");
    EXPECT_FALSE(Parse({}).settings.camera);
}

TEST(BenchSettings, ConfigFileTakesCommentsAndOptionsOverrideIt)
{
    BenchSettings s;
    std::string error;
    // Keys are the option names without their dashes. This text also covers a blank line, an
    // indented key, a comment after a value, a space after the comma of a pair and a CRLF line
    // end, none of which may reach the values.
    ASSERT_TRUE(ReadBenchConfig("# demo set-up\n\n  wavelength = 532   # green\n"
                                "m2=1.2, 1.4\r\ncontroller-silent = yes\nserials = 99\n",
                                "bench.conf", s, error))
        << error;
    EXPECT_EQ(s.optics.wavelengthNm, 532.0);
    EXPECT_EQ(s.optics.axis[1].m2, 1.4);
    EXPECT_TRUE(s.controllerFaults.silent);
    EXPECT_EQ(s.serials, std::vector<std::uint32_t>{99});

    struct Case {
        const char* text;
        const char* message;
    };
    const Case bad[] = {
        {"wavelength = 633\nwavelength 633\n", "bench.conf:2: expected 'key = value'"},
        {"= 5\n", "bench.conf:1: expected 'key = value'"},
        {"\n\ncolour = red\n", "bench.conf:3: unknown option 'colour'"},
        {"heads = many\n", "bench.conf:1: --heads: 'many' is not a whole number"},
    };
    for (const Case& c : bad) {
        BenchSettings fresh;
        EXPECT_FALSE(ReadBenchConfig(c.text, "bench.conf", fresh, error));
        EXPECT_EQ(error, c.message);
    }

    // A writable array, because mkstemp puts the name it chose in place of the X's. It also
    // creates and opens the file; only the name is needed here, so the descriptor is closed at
    // once.
    char path[] = "/tmp/zelbench-settings-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the parser opens it.
    std::ofstream(path) << "wavelength = 532\nlens = 4\ntime-scale = 5\n";
    // Options override the file whether they stand before or after --config; a focal length on
    // the command line replaces the file's lens.
    const BenchCommandLine c =
        Parse({"--wavelength", "1064", "--config", path, "--focal", "123", "--seed", "7"});
    std::remove(path);
    // 1064 beats the file's 532 although it stands before --config, while the time scale of 5
    // comes from the file because no option names it. A lens and a focal length are refused
    // together only when both are on the command line.
    EXPECT_EQ(c.settings.optics.wavelengthNm, 1064.0);
    EXPECT_EQ(c.settings.optics.focalLengthMm, 123.0);
    EXPECT_EQ(c.settings.timeScale, 5.0);
    EXPECT_EQ(c.settings.seed, 7u);
}

TEST(BenchSettings, WarnsWhenTheFocusLiesOffTheStage)
{
    EXPECT_TRUE(BenchSetupWarnings(Parse({}).settings).empty()) << "the demo beam";
    // A short lens puts the focus before the stage's home, between the lens and the head.
    const std::vector<std::string> far = BenchSetupWarnings(Parse({"--focal", "20"}).settings);
    // One warning for each axis, X first. The count is checked with ASSERT because the lines below
    // index both entries.
    ASSERT_EQ(far.size(), 2u);
    EXPECT_NE(far[0].find("the focused waist of X lies at stage position"), std::string::npos)
        << far[0];
    EXPECT_NE(far[1].find("outside the stage's travel 0-500 mm"), std::string::npos) << far[1];
}

TEST(BenchSettings, HelpStopsParsingAndListsEveryKey)
{
    // The unknown --colour would be an error by itself; it passes because nothing after --help is
    // looked at.
    EXPECT_EQ(Parse({"--help", "--colour"}).action, BenchAction::Help);
    const std::string usage = BenchUsage();
    // A sample of the entries, some with the word that stands for their value, so renaming such a
    // word in the usage text fails here as well.
    for (const char* key : {"--wavelength", "--lens INDEX", "--controller-no-completion",
                            "--profiler-raise OPERATION", "--config FILE"}) {
        EXPECT_NE(usage.find(key), std::string::npos) << key;
    }
}

} // namespace
} // namespace zel
