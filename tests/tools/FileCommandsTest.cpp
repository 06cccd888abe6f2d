/*
 * Runs the file commands in-process, as functions that take arguments and two streams, and checks
 * exit code, text and written files. Synthetic CSV data of a beam with known M² and waist goes
 * through import, fit, report and info, so each stage is judged against numbers known in advance.
 * Exit code 0 means done, 1 a fit without a result and 2 refused input. Inputs and outputs live in
 * a temporary folder held by the fixture.
 */
#include "tools/FileCommands.h"

#include "tests/fakes/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace zel {
namespace {

namespace fs = std::filesystem;

class FileCommandsTest : public ::testing::Test {
protected:
    test::TempFolder temp{"zeltool-test"};

    // Binary mode keeps CRLF and non-text bytes exactly as given. The stream is a temporary, so
    // the file is flushed and closed at the end of that statement, before a command opens it.
    std::string Write(const std::string& name, const std::string& text)
    {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    using Command = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);
    // Empties both streams first, so that out and err hold only what the latest command wrote. A
    // test that needs earlier output must copy it before the next Run.
    int Run(Command command, const std::vector<std::string>& args)
    {
        out.str("");
        err.str("");
        return command(args, out, err);
    }

    // Widths of an ideal beam behind the lens: d0' = 0.1 mm at 250 mm, M² 1.5, 633 nm, at stage
    // positions 170 to 270 mm with the lens 30 mm before stage 0.
    static std::string IdealBeamCsv()
    {
        std::string csv = "position_mm,width_x_um,width_y_um\n";
        // Full divergence 4·M²·λ/(π·d0') with lengths in mm, about 0.01209 rad.
        const double theta = 4.0 * 1.5 * 633e-6 / (3.14159265358979323846 * 0.1);
        for (int s : {170, 180, 190, 200, 210, 230, 240, 250, 260, 270}) {
            // Stage position plus the 30 mm lens distance gives the distance behind the lens. At
            // stage 170, dz = -50 mm and the width is sqrt(0.01 + 0.3654) mm, about 612.7 µm.
            // Stage 220, the waist itself, is not among the positions, so the fit has to find it
            // between 210 and 230.
            const double dz = s + 30.0 - 250.0;
            const double d = std::sqrt(0.01 + theta * theta * dz * dz) * 1000.0;
            char row[64];
            std::snprintf(row, sizeof row, "%d,%.6f,%.6f\n", s, d, d);
            csv += row;
        }
        return csv;
    }
    std::vector<std::string> SetUpOptions() const
    {
        // The 633 and the 30 must match the constants in IdealBeamCsv, or the fit would no longer
        // give M² 1.5 and a waist at stage 220.
        return {"--wavelength", "633", "--focal", "200", "--laser-lens", "10", "--lens-head", "30"};
    }

    // Initialised from temp, so it has to stay declared after it: members are initialised in order
    // of declaration.
    fs::path dir = temp.Folder();
    std::ostringstream out, err;
};

TEST_F(FileCommandsTest, ImportedCsvFitsBackToTheBeamAndReportsIt)
{
    const std::string csv = Write("beam.csv", IdealBeamCsv());
    const std::string zel = (dir / "beam.zel").string();
    std::vector<std::string> args = {csv, zel};
    for (const std::string& o : SetUpOptions())
        args.push_back(o);
    ASSERT_EQ(Run(RunImportCommand, args), 0) << err.str();

    ASSERT_EQ(Run(RunFitCommand, {zel, "--json"}), 0) << err.str();
    const std::string json = out.str();
    EXPECT_NE(json.find("\"method\":\"iso\""), std::string::npos) << json;
    // The JSON shows more digits than the report: the fitted value lies just under 1.5, so it
    // begins with 1.4999 here and is rounded to 1.500 in the report below.
    EXPECT_NE(json.find("\"code\":1,\"m2\":1.4999"), std::string::npos) << json;
    EXPECT_NE(json.find("\"waist_stage_mm\":220"), std::string::npos) << json;

    const fs::path asc = dir / "beam.asc";
    ASSERT_EQ(Run(RunReportCommand, {zel, asc.string()}), 0) << err.str();
    const std::string report = Read(asc);
    // Searching backwards from index 0 can match only at the very start, so this tests how the
    // report begins.
    EXPECT_EQ(report.rfind("\r\nLaserType\t", 0), 0u);
    EXPECT_NE(report.find("\r\nM2\t1.500\t1.500\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\r\n170.00\t"), std::string::npos);

    ASSERT_EQ(Run(RunInfoCommand, {zel}), 0) << err.str();
    EXPECT_NE(out.str().find("Locations (10)"), std::string::npos) << out.str();
}

TEST_F(FileCommandsTest, FitCsvAgreesWithImportAndFailsOnTooFewPositions)
{
    std::vector<std::string> args = {Write("beam.csv", IdealBeamCsv())};
    for (const std::string& o : SetUpOptions())
        args.push_back(o);
    ASSERT_EQ(Run(RunFitCsvCommand, args), 0) << err.str();
    EXPECT_NE(out.str().find("M² 1.500"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("Rayleigh"), std::string::npos)
        << "hand-taken data has no Rayleigh run";

    // Only the file changes and the options stay. Two positions can be read but not fitted, hence
    // exit code 1 rather than 2, with the fit's code on the normal output instead of an error
    // line.
    args[0] = Write("two.csv", "170,400,400\n270,500,500\n");
    EXPECT_EQ(Run(RunFitCsvCommand, args), 1);
    EXPECT_NE(out.str().find("code -4"), std::string::npos) << out.str();
}

TEST_F(FileCommandsTest, BadInputGetsOneLineAndNoOutputFile)
{
    const std::string good = Write("good.csv", IdealBeamCsv());
    const std::string zel = (dir / "out.zel").string();
    // The length is passed because the bytes contain zeros, at which a plain C string would end. 6
    // bytes plus 6 letters make 12. The literal is split before CParam because C is a hex digit
    // and would otherwise be read as part of the \x00 escape.
    const std::string truncated = Write("cut.zel", std::string("\xFF\xFF\x07\x00\x0B\x00"
                                                               "CParam",
                                                               12));
    // Here the name has its full 11 letters, 6 + 11 = 17 bytes, but is one letter off CParameters,
    // so length alone cannot reveal it.
    const std::string wrongClass = Write("wrong.zel", std::string("\xFF\xFF\x07\x00\x0B\x00"
                                                                  "CParamsters",
                                                                  17));
    auto withSetUp = [&](std::vector<std::string> args) {
        for (const std::string& o : SetUpOptions())
            args.push_back(o);
        return args;
    };
    struct Case {
        Command command;
        std::vector<std::string> args;
        const char* expected; // part of the one error line
    };
    // Each case has one thing wrong for its command to name. The unknown option comes with a
    // complete set of required ones, and a malformed --wavelength is reported ahead of the options
    // that are absent.
    const std::vector<Case> cases = {
        {RunImportCommand, withSetUp({Write("nan.csv", "170,nan,400\n"), zel}),
         "nan.csv: line 1: width_x_um is not a finite number"},
        {RunImportCommand, withSetUp({Write("dup.csv", "170,400,400\n170,410,410\n"), zel}),
         "line 2: position 170 mm appears twice"},
        {RunImportCommand, withSetUp({Write("far.csv", "501,400,400\n"), zel}),
         "outside the stage travel"},
        {RunImportCommand, withSetUp({(dir / "missing.csv").string(), zel}), "missing.csv"},
        {RunImportCommand, {good, zel, "--wavelength", "633"}, "missing --focal"},
        {RunImportCommand, withSetUp({good, zel, "--colour", "red"}), "unknown option --colour"},
        {RunImportCommand, {good, zel, "--wavelength", "abc"}, "--wavelength needs a number"},
        {RunFitCommand, {truncated}, "cut.zel: not a readable measurement file"},
        {RunFitCommand, {wrongClass}, "wrong.zel: not a readable measurement file"},
        {RunInfoCommand, {(dir / "none.zel").string()}, "none.zel"},
        {RunReportCommand, {truncated, (dir / "r.asc").string()}, "cut.zel"},
        {RunFitCommand, {}, "usage: zeltool fit"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.command, c.args), 2) << c.expected;
        const std::string message = err.str();
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        // Exactly one line break: the message has to end its line and must not run on to a second.
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        // The import cases share this output path, so a file left behind by one would also fail
        // those after it.
        EXPECT_FALSE(fs::exists(zel)) << c.expected;
        EXPECT_FALSE(fs::exists(dir / "r.asc")) << c.expected;
    }
}

TEST_F(FileCommandsTest, ExampleMeasurementGivesBothMethods)
{
    // Unlike the imported CSV, this record also yields a Rayleigh result. The source folder is
    // compiled in, so the test does not depend on the working directory.
    const std::string example = std::string(ZEL_SOURCE_DIR) + "/examples/iso-measurement.zel";
    ASSERT_EQ(Run(RunFitCommand, {example}), 0) << err.str();
    EXPECT_NE(out.str().find("X: code 1 (computed)  M² 1.3"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Y: code 1 (computed)  M² 1.5"), std::string::npos) << out.str();
    // The line break and indent in the searched text tie this X result to the Rayleigh heading;
    // the ISO part has an X line of its own.
    EXPECT_NE(out.str().find("Rayleigh method\n  X: code 1"), std::string::npos) << out.str();
}

} // namespace
} // namespace zel
