/*
 * Runs the zeltool commands as plain functions on files in a temporary folder and checks their
 * exit status, their two output streams and the files they leave. Most data starts as an ideal
 * beam of known M² 1.5, written as CSV, imported to a .zel file and then fitted or reported, so
 * the analysis has to give that beam back. Status 0 means done, 1 that the data gives no answer,
 * such as a failed fit, and 2 that the arguments or input were refused. Profiles and Rayleigh
 * readings travel in a companion file, named like the measurement with ".profiles" appended.
 */
#include "tools/FileCommands.h"

#include "record/MeasurementFile.h"
#include "record/ProfileCompanion.h"
#include "record/RayleighUncertainty.h"
#include "tests/fakes/CompanionBeside.h"
#include "tests/fakes/RayleighReadingsOf.h"
#include "tools/MeasurementReport.h"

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

// GoogleTest builds a new fixture for each test, so folder, files and streams are not shared
// between tests.
class FileCommandsTest : public ::testing::Test {
protected:
    // Declared before dir, which is initialised from it: members are initialised in the order of
    // their declaration.
    test::TempFolder temp{"zeltool-test"};

    // Replaces a file of the same name. Binary mode keeps line endings and zero bytes as given,
    // and the temporary stream closes at the end of its statement, so the file is complete before
    // its path is returned.
    std::string Write(const std::string& name, const std::string& text)
    {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Returns the raw bytes, so CRLF can be checked. A file that cannot be opened gives an empty
    // string, not an error.
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    using Command = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);
    // Empties both streams first, so out and err hold the text of the latest command alone. A test
    // that needs an earlier output must copy it before the next Run.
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
        // The full divergence angle 4·M²·λ/(π·d0') with lengths in mm: 0.0121 rad, which makes zR'
        // = 0.1 / 0.0121 = 8.27 mm.
        const double theta = 4.0 * 1.5 * 633e-6 / (3.14159265358979323846 * 0.1);
        // No row is taken at stage 220 mm, so the waist has to come out of the fit and cannot be
        // read from a point.
        for (int s : {170, 180, 190, 200, 210, 230, 240, 250, 260, 270}) {
            // Stage position plus the 30 mm gives the distance behind the lens, and the waist lies
            // at 250. At stage 170 dz is -50 and the width is sqrt(0.01 + 0.604²) = 0.613 mm,
            // written as about 612.7 µm.
            const double dz = s + 30.0 - 250.0;
            const double d = std::sqrt(0.01 + theta * theta * dz * dz) * 1000.0;
            char row[64];
            std::snprintf(row, sizeof row, "%d,%.6f,%.6f\n", s, d, d);
            csv += row;
        }
        return csv;
    }
    // The wavelength and the lens-head distance must stay those IdealBeamCsv computes with.
    // Otherwise the fits no longer give M² 1.5 and a waist at stage 220 mm.
    std::vector<std::string> SetUpOptions() const
    {
        return {"--wavelength", "633", "--focal", "200", "--laser-lens", "10", "--lens-head", "30"};
    }

    // beam.zel imported from the ideal beam's widths; empty when the import fails.
    std::string ImportIdealBeam()
    {
        // A second call in the same test imports over the first file. Callers check for the empty
        // path and print err, which still holds the import's message.
        const std::string zel = (dir / "beam.zel").string();
        std::vector<std::string> args = {Write("beam.csv", IdealBeamCsv()), zel};
        for (const std::string& o : SetUpOptions())
            args.push_back(o);
        return Run(RunImportCommand, args) == 0 ? zel : std::string();
    }

    fs::path dir = temp.Folder();
    std::ostringstream out, err;
};

TEST_F(FileCommandsTest, ImportedCsvFitsBackToTheBeamAndReportsIt)
{
    const std::string zel = ImportIdealBeam();
    ASSERT_FALSE(zel.empty()) << err.str();

    ASSERT_EQ(Run(RunFitCommand, {zel, "--json"}), 0) << err.str();
    const std::string json = out.str();
    EXPECT_NE(json.find("\"method\":\"iso\""), std::string::npos) << json;
    // Matches the leading digits alone. The value falls just short of 1.5, and the report below
    // rounds it to 1.500.
    EXPECT_NE(json.find("\"code\":1,\"m2\":1.4999"), std::string::npos) << json;
    EXPECT_NE(json.find("\"waist_stage_mm\":220"), std::string::npos) << json;

    const fs::path asc = dir / "beam.asc";
    ASSERT_EQ(Run(RunReportCommand, {zel, asc.string()}), 0) << err.str();
    const std::string report = Read(asc);
    // rfind with position 0 tests whether the text begins with the pattern, without searching the
    // rest.
    EXPECT_EQ(report.rfind("\r\nLaserType\t", 0), 0u);
    EXPECT_NE(report.find("\r\nM2\t1.500\t1.500\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\r\n170.00\t"), std::string::npos);

    ASSERT_EQ(Run(RunInfoCommand, {zel}), 0) << err.str();
    EXPECT_NE(out.str().find("Locations (10)"), std::string::npos) << out.str();
}

TEST_F(FileCommandsTest, FitOnSecondMomentWidthsUsesTheProfilesKeptBesideTheFile)
{
    const std::string zel = ImportIdealBeam();
    ASSERT_FALSE(zel.empty()) << err.str();

    EXPECT_EQ(Run(RunFitCommand, {zel, "--widths", "second-moment"}), 1);
    EXPECT_NE(err.str().find("no profiles kept for this file"), std::string::npos) << err.str();
    // An unknown kind of widths is a wrong argument and gives 2; missing profiles, just above, are
    // a lack of data and give 1.
    EXPECT_EQ(Run(RunFitCommand, {zel, "--widths", "4sigma"}), 2);

    // Gaussian profiles of the file's widths on a dark level: their second moments give the
    // file's beam back.
    ProfileCompanion kept;
    std::istringstream rows(IdealBeamCsv());
    std::string row;
    // Drops the header line, which the sscanf below could not read.
    std::getline(rows, row);
    while (std::getline(rows, row)) {
        float position = 0.0f, wx = 0.0f, wy = 0.0f;
        ASSERT_EQ(std::sscanf(row.c_str(), "%f,%f,%f", &position, &wx, &wy), 3);
        LocationProfiles l;
        l.positionMm = position;
        for (int a = 0; a < 2; ++a) {
            const double d = a == 0 ? wx : wy;
            for (int i = 0; i < 4000; ++i) {
                // 4000 samples from -4d to just under 4d, in steps of d/500: for d = 500 µm that
                // is -2000 to 1999 µm by 1 µm. The tails are then practically complete, which a
                // second moment depends on.
                const double x = i * 2.0 * d / 1000.0 - 4.0 * d;
                // t is the distance in beam radii. At x = d/2 it is 1 and the amplitude is 50 +
                // 1000·e⁻² = 185. For a Gaussian this 1/e² diameter equals four standard
                // deviations, so the second moments should return d once the level of 50 is taken
                // off.
                const double t = x / (0.5 * d);
                l.axis[a].positions.push_back(static_cast<float>(x));
                l.axis[a].amplitudes.push_back(
                    static_cast<float>(50.0 + 1000.0 * std::exp(-2.0 * t * t)));
            }
        }
        kept.locations.push_back(l);
    }
    test::WriteProfilesBeside(zel, kept);
    ASSERT_EQ(Run(RunFitCommand, {zel, "--widths", "second-moment", "--json"}), 0) << err.str();
    const std::string json = out.str();
    EXPECT_NE(json.find("\"widths\":\"second-moment\""), std::string::npos) << json;
    // Fewer digits than for the imported widths, since these widths are computed from sampled
    // profiles.
    EXPECT_NE(json.find("\"code\":1,\"m2\":1.49"), std::string::npos) << json;
    ASSERT_EQ(Run(RunFitCommand, {zel, "--widths", "second-moment"}), 0) << err.str();
    EXPECT_NE(out.str().find("Widths: ISO 11146 second moments"), std::string::npos) << out.str();
    // The run's own widths are the default, which the results do not name.
    ASSERT_EQ(Run(RunFitCommand, {zel, "--json"}), 0) << err.str();
    EXPECT_EQ(out.str().find("\"widths\":"), std::string::npos) << out.str();

    // An import over the file replaces its record: the profiles of the old one go with it.
    ASSERT_EQ(ImportIdealBeam(), zel) << err.str();
    EXPECT_FALSE(fs::exists(zel + ".profiles"));
    EXPECT_EQ(Run(RunFitCommand, {zel, "--widths", "second-moment"}), 1);
    EXPECT_NE(err.str().find("no profiles kept for this file"), std::string::npos) << err.str();
}

// A Rayleigh record's readings travel in its companion: zeltool fit and the report give the σ
// the run gave, and say so when the file keeps no readings (or another file's).
TEST_F(FileCommandsTest, TheRayleighReadingsKeptBesideTheFileGiveItsSigma)
{
    DocumentData doc;
    // A reference, so the values set through p become part of doc, which CompanionOf reads later.
    CParameters& p = doc.m_params;
    p.m_fWavelength = 1064.0f;
    p.m_fFocalLength = 200.0f;
    p.m_fLaserLensDistance = 100.0f;
    p.m_fLensScanHeadDistance = 30.0f;
    p.m_wMode = 3;
    for (int a = 0; a < 2; ++a) {
        // 209 is midway between 168 and 250, which leaves 41 mm to either side. With a 258 µm
        // waist at 1064 nm, M² = π·0.258² / (4·1064e-6·41) = 1.20.
        p.m_fRayWaistWidth[a] = 258.0f + 5.0f * a; // M² about 1.2
        p.m_fRayZMinus[a] = 168.0f;
        p.m_fRayZPlus[a] = 250.0f;
        p.m_fRayWaistPosition[a] = 209.0f;
        p.m_fFocalDivergence[a] = 1.1f;
        // Comes last in the loop because ReadingsOf derives the readings from p, whose values for
        // this axis must be set by then.
        doc.m_rayReadings[a] = test::ReadingsOf(p, a, 0.004);
    }
    // The estimate from the readings in memory is the reference: the same σ has to come back after
    // saving, loading and fitting through the command.
    const RayleighUncertainty live = EstimateRayleighUncertainty(p, 0, &doc.m_rayReadings[0]);
    ASSERT_TRUE(live.estimated);
    const std::string zel = (dir / "ray.zel").string();
    SaveMeasurementWithCompanion(zel, p, CompanionOf(doc));

    ASSERT_EQ(Run(RunFitCommand, {zel, "--json"}), 0) << err.str();
    const std::string json = out.str();
    // The searches that follow start from this offset, because the ISO results use the same key
    // names and could be found first.
    const std::size_t x = json.find("\"rayleigh\":{\"x\":");
    ASSERT_NE(x, std::string::npos) << json;
    EXPECT_NE(json.find("\"sigma_estimated\":true", x), std::string::npos) << json;
    const std::size_t m2Sigma = json.find("\"m2_sigma\":", x);
    ASSERT_NE(m2Sigma, std::string::npos) << json;
    // The 11 skips the characters of "m2_sigma": with its quotes and colon, so strtod starts at
    // the number. The tolerance is relative, one part in a million, to allow for the value being
    // printed as text.
    EXPECT_NEAR(std::strtod(json.c_str() + m2Sigma + 11, nullptr), live.sigma.m2,
                1e-6 * live.sigma.m2);
    ASSERT_EQ(Run(RunFitCommand, {zel}), 0) << err.str();
    EXPECT_EQ(out.str().find("sigma: no estimate"), std::string::npos) << out.str();
    const MeasurementReport withReadings = BuildMeasurementReport(p, false, doc.m_rayReadings);
    EXPECT_NE(withReadings.rayleigh.rows[1].x.find("±"), std::string::npos);

    // Without its readings (none kept, or another file's companion) the file says so.
    for (const bool foreign : {false, true}) {
        // The order matters. The first pass saves without a companion, which removes the one kept
        // earlier; the second copies the foreign one into that place, and copy_file throws if the
        // target exists.
        SCOPED_TRACE(foreign ? "another file's companion" : "no companion");
        if (foreign) {
            CParameters other = p;
            // One changed value on Y makes this another measurement. Its X readings are the same
            // as the file's own, yet the companion as a whole must not be used.
            other.m_fFocalDivergence[1] = 1.2f;
            DocumentData otherDoc;
            otherDoc.m_params = other;
            otherDoc.m_rayReadings[0] = doc.m_rayReadings[0];
            SaveMeasurementWithCompanion((dir / "other.zel").string(), other,
                                         CompanionOf(otherDoc));
            fs::copy_file(dir / "other.zel.profiles", zel + ".profiles");
        } else {
            SaveMeasurementFile(zel, p);
            EXPECT_FALSE(fs::exists(zel + ".profiles"));
        }
        // Without readings the fit still succeeds with status 0, and the missing σ is stated in
        // the output.
        ASSERT_EQ(Run(RunFitCommand, {zel}), 0) << err.str();
        EXPECT_NE(out.str().find("sigma: no estimate"), std::string::npos) << out.str();
        // Checks both directions: the message about another file appears with the foreign
        // companion and stays away when there is none.
        EXPECT_EQ(foreign,
                  err.str().find("belongs to another measurement file") != std::string::npos)
            << err.str();
    }
    const MeasurementReport without = BuildMeasurementReport(p, false);
    EXPECT_EQ(without.rayleigh.rows[1].x.find("±"), std::string::npos);
    EXPECT_NE(without.rayleigh.notes.back().find("no estimate"), std::string::npos);
}

// fit-csv works straight from the text, with no .zel file in between, and has to agree with the
// import followed by a fit.
TEST_F(FileCommandsTest, FitCsvAgreesWithImportAndFailsOnTooFewPositions)
{
    std::vector<std::string> args = {Write("beam.csv", IdealBeamCsv())};
    for (const std::string& o : SetUpOptions())
        args.push_back(o);
    ASSERT_EQ(Run(RunFitCsvCommand, args), 0) << err.str();
    EXPECT_NE(out.str().find("M² 1.500"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("Rayleigh"), std::string::npos)
        << "hand-taken data has no Rayleigh run";

    // Replaces the file and keeps the options. Two positions cannot determine a hyperbola with
    // three unknowns, so the fit returns code -4. That is a result: it goes to out, with status 1.
    args[0] = Write("two.csv", "170,400,400\n270,500,500\n");
    EXPECT_EQ(Run(RunFitCsvCommand, args), 1);
    EXPECT_NE(out.str().find("code -4"), std::string::npos) << out.str();
}

TEST_F(FileCommandsTest, BadInputGetsOneLineAndNoOutputFile)
{
    const std::string good = Write("good.csv", IdealBeamCsv());
    const std::string zel = (dir / "out.zel").string();
    // The length is passed because the bytes include zeros, at which a plain literal would end:
    // six bytes and six letters make 12, and six and eleven make 17 below.
    const std::string truncated = Write("cut.zel", std::string("\xFF\xFF\x07\x00\x0B\x00"
                                                               "CParam",
                                                               12));
    // As long as CParameters but with one letter changed, so the name has to be compared and not
    // merely measured.
    const std::string wrongClass = Write("wrong.zel", std::string("\xFF\xFF\x07\x00\x0B\x00"
                                                                  "CParamsters",
                                                                  17));
    // Takes its arguments by value, so the options are added to a copy and each case starts from
    // its own list.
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
    // A wrong number is reported before missing options: "--wavelength abc" also lacks --focal,
    // but the message is about the number.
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
        // Exactly one line break: a refusal is a single line, with no usage text or second message
        // after it.
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        // The import cases share this output path, so one case that wrote the file would make the
        // later ones fail too.
        EXPECT_FALSE(fs::exists(zel)) << c.expected;
        EXPECT_FALSE(fs::exists(dir / "r.asc")) << c.expected;
    }
}

TEST_F(FileCommandsTest, RefusesAnOutputThatIsTheInput)
{
    const std::string csv = Write("beam.csv", IdealBeamCsv());
    const std::string zel = (dir / "beam.zel").string();
    std::vector<std::string> import = {csv, zel};
    for (const std::string& o : SetUpOptions())
        import.push_back(o);
    ASSERT_EQ(Run(RunImportCommand, import), 0) << err.str();
    // The links are made after the import because a hard link needs a file that exists. They give
    // the same two files further names.
    fs::create_symlink(zel, dir / "link.zel");
    fs::create_hard_link(zel, dir / "hard.zel");
    fs::create_symlink(csv, dir / "link.csv");
    // Taken before the refused commands, to show afterwards that neither file was cut or
    // rewritten.
    const std::string zelBytes = Read(zel);
    const std::string csvBytes = Read(csv);

    struct Case {
        Command command;
        std::string input, output;
    };
    // The same file spelled with an extra "." in its path, which a comparison of the two strings
    // would miss.
    const std::string dotted = (dir / "." / "beam.zel").string();
    // Resolving symbolic links does not settle the hard link, since both of its names are real
    // paths. The files themselves have to be compared.
    const Case cases[] = {
        {RunReportCommand, zel, zel},
        {RunReportCommand, zel, dotted},
        {RunReportCommand, zel, (dir / "link.zel").string()},
        {RunReportCommand, (dir / "hard.zel").string(), zel},
        {RunImportCommand, csv, csv},
        {RunImportCommand, csv, (dir / "link.csv").string()},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {c.input, c.output};
        // Import gets its set-up so that the refusal comes from the shared file and not from a
        // missing option.
        if (c.command == RunImportCommand)
            for (const std::string& o : SetUpOptions())
                args.push_back(o);
        EXPECT_EQ(Run(c.command, args), 2) << c.input << " -> " << c.output;
        EXPECT_NE(err.str().find("is the same file as"), std::string::npos) << err.str();
    }
    EXPECT_EQ(Read(zel), zelBytes);
    EXPECT_EQ(Read(csv), csvBytes);

    // A different file, existing or not, is written.
    EXPECT_EQ(Run(RunReportCommand, {zel, (dir / "new.asc").string()}), 0) << err.str();
    EXPECT_EQ(Run(RunReportCommand, {zel, (dir / "new.asc").string()}), 0) << err.str();
}

TEST_F(FileCommandsTest, CsvImportNamesEveryRefusedRowAndRefusesOtherUnits)
{
    // Rows 1 and 3 are wrong and row 2 is good. Both wrong rows are named in one run, each line
    // starting with the file's name, and the good row alone does not make a file.
    std::vector<std::string> args = {Write("bad.csv", "170,0,400\n180,400,400\n190,,\n"),
                                     (dir / "out.zel").string()};
    for (const std::string& o : SetUpOptions())
        args.push_back(o);
    EXPECT_EQ(Run(RunImportCommand, args), 2);
    EXPECT_NE(err.str().find("bad.csv: line 1: width_x_um 0 µm"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("bad.csv: line 3: width_y_um is missing"), std::string::npos)
        << err.str();
    EXPECT_FALSE(fs::exists(dir / "out.zel"));

    // Values surely in another unit are refused with the likely unit, unless --force.
    std::string mm = "position_mm,width_x_um,width_y_um\n";
    // Writes rows such as "170,0.170,0.170". Five positions with two widths each give the 10
    // widths in the message, and the smallest prints as 0.17.
    for (int s : {170, 190, 210, 230, 250})
        mm += std::to_string(s) + ",0." + std::to_string(s) + ",0." + std::to_string(s) + "\n";
    const std::string mmCsv = Write("mm.csv", mm);
    const std::string good = Write("good.csv", IdealBeamCsv());
    struct Case {
        std::vector<std::string> args;
        const char* problem;
    };
    // Each case has a single quantity in another unit and the rest plausible, so the message can
    // only come from that one.
    const Case cases[] = {
        {{mmCsv, "--wavelength", "633", "--focal", "200", "--laser-lens", "10", "--lens-head",
          "30"},
         "mm.csv: 10 widths are below 10 µm (smallest 0.17): were they written in mm?"},
        {{good, "--wavelength", "0.633", "--focal", "200", "--laser-lens", "10", "--lens-head",
          "30"},
         "the wavelength 0.633 nm is below 150 nm: was it written in µm?"},
        {{good, "--wavelength", "633", "--focal", "0.2", "--laser-lens", "10", "--lens-head", "30"},
         "the focal length 0.2 mm is below 1 mm: was it written in metres?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(RunFitCsvCommand, c.args), 2) << c.problem;
        EXPECT_NE(err.str().find(c.problem), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("(--force takes the values as they are)"), std::string::npos);
        EXPECT_EQ(out.str(), "") << "nothing is fitted";
        std::vector<std::string> forced = c.args;
        forced.push_back("--force");
        // With --force the values are no longer refused, but whether they can be fitted depends on
        // the case, so 0 and 1 are both accepted. The problem is still printed, as a warning.
        EXPECT_NE(Run(RunFitCsvCommand, forced), 2) << c.problem;
        EXPECT_NE(err.str().find("warning: "), std::string::npos) << err.str();
    }

    // Forced widths in mm: the fit fails, and says no more than its code.
    std::vector<std::string> forced = cases[0].args;
    forced.push_back("--force");
    EXPECT_EQ(Run(RunFitCsvCommand, forced), 1);
    EXPECT_EQ(out.str().find("placement"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("M² 0"), std::string::npos) << out.str();
    forced.push_back("--json");
    EXPECT_EQ(Run(RunFitCsvCommand, forced), 1);
    // A failed fit gives null for its values in JSON, so a reader cannot take a zero for a
    // measured one.
    EXPECT_NE(out.str().find("\"m2\":null,\"d0_um\":null"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\"meets_iso_11146\":null"), std::string::npos) << out.str();

    // Kept in a file, such widths are what was measured: fitted, and warned of.
    std::vector<std::string> import = cases[0].args;
    import.insert(import.begin() + 1, (dir / "mm.zel").string());
    import.push_back("--force");
    // The output path was inserted as the second argument, so import[1] is the file that the next
    // command fits.
    ASSERT_EQ(Run(RunImportCommand, import), 0) << err.str();
    EXPECT_EQ(Run(RunFitCommand, {import[1]}), 1);
    EXPECT_NE(err.str().find("warning: " + import[1] + ": 10 widths are below 10 µm"),
              std::string::npos)
        << err.str();
}

TEST_F(FileCommandsTest, CsvFromStandardInputWithOneWidthMissing)
{
    // The Y width of 190 mm was not taken: X keeps all ten locations, Y fits nine.
    std::string csv = IdealBeamCsv();
    // The leading line break ties the match to the start of a row, so a "190," inside a width
    // cannot be hit.
    const std::size_t row = csv.find("\n190,");
    // Removes what stands between the row's last comma and its end, leaving "190,<x width>,". The
    // search starts at row + 1 to step over the line break that was matched.
    csv.replace(csv.find_last_of(',', csv.find('\n', row + 1)) + 1,
                csv.find('\n', row + 1) - csv.find_last_of(',', csv.find('\n', row + 1)) - 1, "");
    std::istringstream input(csv);
    // The file name "-" makes the command read std::cin, so the stream's buffer is swapped for one
    // that holds the text.
    std::streambuf* saved = std::cin.rdbuf(input.rdbuf());
    std::vector<std::string> args = {"-"};
    for (const std::string& o : SetUpOptions())
        args.push_back(o);
    const int status = Run(RunFitCsvCommand, args);
    // Restored before the first check: a failing ASSERT leaves the test at once, and std::cin
    // would keep pointing at the buffer of a destroyed local stream.
    std::cin.rdbuf(saved);
    ASSERT_EQ(status, 0) << err.str();
    EXPECT_NE(out.str().find("X: code 1 (computed)  M² 1.500"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Y: code 1 (computed)  M² 1.500"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("(10 locations: "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("(9 locations: "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("1 location without a measured Y width left out"), std::string::npos)
        << out.str();
}

TEST_F(FileCommandsTest, EveryCommandAnswersHelpAndTakesOptionEqualsValue)
{
    const Command commands[] = {RunInfoCommand,   RunFitCommand,    RunReportCommand,
                                RunImportCommand, RunFitCsvCommand, RunPlanCommand};
    for (const Command command : commands) {
        for (const char* help : {"--help", "-h"}) {
            // Help counts as success even though the required arguments are missing, and its text
            // goes to out while err stays empty.
            EXPECT_EQ(Run(command, {help}), 0) << help;
            EXPECT_EQ(out.str().rfind("Usage: zeltool ", 0), 0u) << out.str();
            EXPECT_NE(out.str().find("Exit status: 0 "), std::string::npos) << out.str();
            EXPECT_NE(out.str().find("Examples:\n  zeltool "), std::string::npos) << out.str();
            EXPECT_EQ(err.str(), "");
        }
    }
    // The comma operator finishes Run before out is read, so the text searched is that of this
    // call.
    EXPECT_NE((Run(RunFitCsvCommand, {"--help"}), out.str()).find("--wavelength NM"),
              std::string::npos)
        << out.str();

    // Mixes --name=value with a separate name and value, as both forms may stand in one command.
    std::vector<std::string> args = {Write("beam.csv", IdealBeamCsv()),
                                     "--wavelength=633",
                                     "--focal=200",
                                     "--laser-lens=10",
                                     "--lens-head",
                                     "30"};
    ASSERT_EQ(Run(RunFitCsvCommand, args), 0) << err.str();
    EXPECT_NE(out.str().find("M² 1.500"), std::string::npos) << out.str();
    struct Case {
        std::vector<std::string> args;
        const char* problem;
    };
    // Options are checked before the file is opened: no x.zel was written, yet the message is
    // about the option. --wavelength belongs to other commands and is unknown to fit.
    const Case cases[] = {
        {{"x.zel", "--json=yes"}, "--json takes no value"},
        {{"x.zel", "--colour=red"}, "unknown option --colour"},
        {{"x.zel", "--weighted", "--wavelength"}, "unknown option --wavelength"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(RunFitCommand, c.args), 2);
        EXPECT_NE(err.str().find(c.problem), std::string::npos) << err.str();
    }
    EXPECT_EQ(Run(RunFitCsvCommand, {"beam.csv", "--focal"}), 2);
    EXPECT_NE(err.str().find("--focal needs a value"), std::string::npos) << err.str();
}

TEST_F(FileCommandsTest, AFileWithoutARayleighRunShowsNoSectionOfZeros)
{
    std::vector<std::string> args = {Write("beam.csv", IdealBeamCsv()), (dir / "iso.zel").string()};
    for (const std::string& o : SetUpOptions())
        args.push_back(o);
    ASSERT_EQ(Run(RunImportCommand, args), 0) << err.str();
    ASSERT_EQ(Run(RunFitCommand, {args[1]}), 0) << err.str();
    // The section is replaced by a statement that nothing was measured, and in JSON by null, so no
    // row of zeros or NaN can be read as a result.
    EXPECT_NE(out.str().find("Rayleigh method: not measured"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("nan"), std::string::npos) << out.str();
    ASSERT_EQ(Run(RunFitCommand, {args[1], "--json"}), 0) << err.str();
    EXPECT_NE(out.str().find("\"rayleigh\":null}"), std::string::npos) << out.str();
}

TEST_F(FileCommandsTest, FitLabelsTheRayleighLengthsAndInfoGivesAnIsoDate)
{
    // A measurement kept in the source tree, found through a path set by the build. Several tests
    // below expect its exact numbers, so replacing the file means updating them.
    const std::string example = std::string(ZEL_SOURCE_DIR) + "/examples/iso-measurement.zel";
    ASSERT_EQ(Run(RunFitCommand, {example}), 0) << err.str();
    const std::string text = out.str();
    const auto rayleigh = text.find("Rayleigh method");
    ASSERT_NE(rayleigh, std::string::npos) << text;
    // Searched from the Rayleigh heading on, so the label has to stand in that section and not in
    // the ISO part above it.
    EXPECT_NE(text.find(" mm  Zr behind lens ", rayleigh), std::string::npos) << text;

    ASSERT_EQ(Run(RunFitCommand, {example, "--json"}), 0) << err.str();
    const std::string json = out.str();
    EXPECT_NE(json.find("\"zr_behind_lens_mm\":"), std::string::npos) << json;

    ASSERT_EQ(Run(RunInfoCommand, {example}), 0) << err.str();
    EXPECT_NE(out.str().find(" (ISO 8601: 20"), std::string::npos) << out.str();

    // A failed fit names no waist position.
    std::vector<std::string> args = {Write("two.csv", "170,400,400\n270,500,500\n")};
    for (const std::string& o : SetUpOptions())
        args.push_back(o);
    EXPECT_EQ(Run(RunFitCsvCommand, args), 1);
    EXPECT_EQ(out.str().find("waist at stage"), std::string::npos) << out.str();
    args.push_back("--json");
    EXPECT_EQ(Run(RunFitCsvCommand, args), 1);
    EXPECT_NE(out.str().find("\"waist_stage_mm\":null"), std::string::npos) << out.str();
}

TEST_F(FileCommandsTest, ExampleMeasurementGivesBothMethods)
{
    const std::string example = std::string(ZEL_SOURCE_DIR) + "/examples/iso-measurement.zel";
    ASSERT_EQ(Run(RunFitCommand, {example}), 0) << err.str();
    // Compares one decimal place here; the next test pins the same X value as 1.3157 ± 0.0088.
    EXPECT_NE(out.str().find("X: code 1 (computed)  M² 1.3"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Y: code 1 (computed)  M² 1.5"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Rayleigh method\n  X: code 1"), std::string::npos) << out.str();
    // Its waists lie 50 mm beyond the back focal plane: Z0 is known to some 16 mm of 960.
    EXPECT_EQ(out.str().find("poorly determined"), std::string::npos) << out.str();
}

TEST_F(FileCommandsTest, FitShowsUncertaintiesAndPlacementAndPlanFollowsTheFit)
{
    const std::string example = std::string(ZEL_SOURCE_DIR) + "/examples/iso-measurement.zel";
    ASSERT_EQ(Run(RunFitCommand, {example}), 0) << err.str();
    const std::string text = out.str();
    EXPECT_NE(text.find("M² 1.3157 ± 0.0088"), std::string::npos) << text;
    // Fixes the length of the whole output. A line added to or removed from the fit's text needs
    // this count changed.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15u) << text;
    // It names the widths it fitted.
    EXPECT_NE(text.find("\nWidths: the profiler's 4σ diameters\n"), std::string::npos) << text;
    // A file holds no reading noise of the Rayleigh run: its values stand without σ.
    EXPECT_NE(text.find("  sigma: no estimate (the run's reading noise"), std::string::npos)
        << text;
    const std::size_t placement = text.find("     placement: meets ISO 11146 placement (13 loc");
    EXPECT_NE(placement, std::string::npos) << text;
    // Starts one character after the first match, so a second placement line, the other axis's,
    // has to exist.
    EXPECT_NE(text.find("     placement: ", placement + 1), std::string::npos) << text;

    ASSERT_EQ(Run(RunFitCommand, {example, "--json", "--weighted"}), 0) << err.str();
    EXPECT_NE(out.str().find("\"sigma_estimated\":true,\"m2_sigma\":0.00"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("\"placement\":{\"locations\":13,\"within_zr\":5,"), std::string::npos)
        << out.str();

    // Three locations: a fit without an estimate, and a verdict that names the count.
    std::string csv = "position_mm,width_x_um,width_y_um\n190,300,300\n220,110,110\n250,310,310\n";
    std::vector<std::string> args = {Write("three.csv", csv)};
    for (const std::string& o : SetUpOptions())
        args.push_back(o);
    // Three widths determine the hyperbola's three unknowns exactly and leave no scatter from
    // which σ could be estimated. The status is not checked, as the text is what matters here.
    Run(RunFitCsvCommand, args);
    EXPECT_NE(out.str().find("(no estimate)"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("fewer than 10 locations (3)"), std::string::npos) << out.str();

    ASSERT_EQ(Run(RunPlanCommand, {example}), 0) << err.str();
    EXPECT_NE(out.str().find("13 stage positions (mm):\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("X: waist at stage 219.98 mm"), std::string::npos) << out.str();
    // The beam may fill 40 % of the window: 9.00 mm allows 3.60 mm, and the 0.5 mm window below
    // allows 0.20 mm.
    EXPECT_NE(out.str().find("window: the standard head's window, 9.00 mm; every position keeps "
                             "the beam under 3.60 mm"),
              std::string::npos)
        << out.str();
    // A head's window too small for this beam beyond 2·zR': refused, with what would fix it.
    ASSERT_EQ(Run(RunPlanCommand, {example, "--window", "0.5"}), 1) << err.str();
    EXPECT_NE(out.str().find("no placement: the head's window holds beams up to 0.20 mm"),
              std::string::npos)
        << out.str();

    // The analysis's worked example as the laser's beam: its waist lands at stage 220 mm.
    std::vector<std::string> plan = {
        "--m2", "1.5", "--waist-diameter", "394.64", "--waist-location", "-968.69"};
    for (const std::string& o : SetUpOptions())
        plan.push_back(o);
    // The waist lies 968.69 + 10 = 978.69 mm before the lens, 778.69 mm from its front focal
    // plane. With f = 200 mm and a Rayleigh length of 128.8 mm it is imaged 200² · 778.69 /
    // (778.69² + 128.8²) = 50 mm beyond the back focal plane. That is 250 mm behind the lens, or
    // stage 220 mm.
    ASSERT_EQ(Run(RunPlanCommand, plan), 0) << err.str();
    EXPECT_NE(out.str().find("beam: waist at stage 220.00 mm, zR' 8.27 mm"), std::string::npos)
        << out.str();
    // A 100 mm lens 2 m from a small waist: zR' too long for the travel.
    plan = {"--m2",         "1",   "--waist-diameter", "3000", "--waist-location", "0",
            "--wavelength", "633", "--focal",          "1000", "--laser-lens",     "0",
            "--lens-head",  "30"};
    EXPECT_EQ(Run(RunPlanCommand, plan), 1);
    EXPECT_NE(out.str().find("no placement: "), std::string::npos) << out.str();
    // Incomplete options are refused with 2, unlike the complete set above, for which no placement
    // exists and the status is 1.
    EXPECT_EQ(Run(RunPlanCommand, {"--m2", "1.5"}), 2);
    EXPECT_NE(err.str().find("missing --wavelength"), std::string::npos) << err.str();
}

} // namespace
} // namespace zel
