// zeltool's commands that read the results store, with the Qt front end: the control chart of
// a stored quantity (what goes into it; the trend command drawing one from a small local store
// into a file), and the verdict against a laser type's stored limits in fit and in the PDF
// report.
#include "tools/StoreCommands.h"
#include "store/ResultsStore.h"
#include "store/SqliteConnection.h"
#include "tools/FileCommands.h"
#include "tools/TrendChart.h"
#include "tools/plot/TrendPainter.h"

#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace zel {
namespace {

namespace fs = std::filesystem;

// Builds a record in which only the time, the M² on x with its σ, and the verdict vary. The
// verdict is stored as given and not worked out from the value, so callers must keep the two
// consistent.
StoredMeasurement Measured(const std::string& utc, double m2x, double sigma,
                           const std::string& verdict = "pass")
{
    StoredMeasurement m;
    // A new id each time, so that two records with otherwise equal contents remain separate
    // measurements.
    m.id = NewUuid();
    m.measuredUtc = utc;
    m.station = "bench-1";
    m.laserType = "HeNe-633";
    m.method = "iso";
    m.resultsJson = "{}";
    // The y value is the same in every record: a chart of m2 on y is a flat line at 1.05.
    m.quantities = {{"m2", "x", m2x, sigma}, {"m2", "y", 1.05, 0.01}};
    m.verdict = verdict;
    m.zelVersion = "test";
    m.record = {1, 2, 3};
    m.recordSha256 = std::string(64, 'c');
    return m;
}

TEST(TrendChartTest, ValuesOldestFirstWithTheTightestLimitsAndTheirSpread)
{
    // Given newest first, as the history query answers; one measurement lacks the quantity.
    std::vector<StoredMeasurement> stored = {
        Measured("2027-01-03T10:00:00Z", 1.30, 0.02, "fail"),
        Measured("2027-01-01T10:00:00Z", 1.10, std::nan("")),
        Measured("2027-01-02T10:00:00Z", 1.20, 0.01),
    };
    // It has m2 on y only, and its time falls between two of the others. If the axis were ignored,
    // the chart would get a fourth point.
    StoredMeasurement without = Measured("2027-01-02T12:00:00Z", 0, 0);
    without.quantities = {{"m2", "y", 1.0, 0.01}};
    stored.push_back(without);
    // The limits that apply combine to the highest minimum and the lowest maximum: 1.0 from the
    // first row and 1.25 from the second. Taking in the y row by mistake would raise the minimum
    // to 1.05, and the d0_um row would raise it to 900.
    const std::vector<QuantityLimit> limits = {
        {"HeNe-633", "m2", "both", 1.0, 1.4, 0.0},
        {"HeNe-633", "m2", "x", -INFINITY, 1.25, 0.0}, // the tighter maximum on x
        {"HeNe-633", "m2", "y", 1.05, 1.5, 0.0},       // another axis: not this chart's
        {"HeNe-633", "d0_um", "both", 900, 1100, 0.0}, // another quantity
    };
    const TrendChart chart = BuildTrendChart(stored, "HeNe-633", "m2", "x", limits);
    // The point whose σ is NaN is among the three: a missing uncertainty does not drop the value.
    // ASSERT, because the lines below index the points.
    ASSERT_EQ(chart.points.size(), 3u);
    EXPECT_EQ(chart.points[0].measuredUtc, "2027-01-01T10:00:00Z");
    EXPECT_DOUBLE_EQ(chart.points[1].value, 1.20);
    EXPECT_TRUE(chart.points[2].failed);
    EXPECT_FALSE(chart.points[1].failed);
    EXPECT_DOUBLE_EQ(chart.limitMin, 1.0);
    EXPECT_DOUBLE_EQ(chart.limitMax, 1.25);
    EXPECT_NEAR(chart.mean, 1.20, 1e-12);
    // The squared deviations are 0.01, 0 and 0.01, and √(0.02 / 2) = 0.10. Dividing by n instead
    // would give 0.082.
    EXPECT_NEAR(chart.s, 0.10, 1e-12) << "the sample standard deviation (n − 1)";
    // Everything drawn lies inside the value range: the bars, the limits, mean ± 3 s.
    EXPECT_LE(chart.y.lo, chart.mean - 3 * chart.s);
    // Mean ± 3 s is 0.9 to 1.5 here, wider than the limits of 1.0 to 1.25, so the control lines
    // set the least range.
    EXPECT_GE(chart.y.hi, chart.mean + 3 * chart.s);
    EXPECT_EQ(chart.title, "HeNe-633: M² x, 3 measurements");
    ASSERT_FALSE(chart.x.ticks.empty());
    EXPECT_EQ(chart.x.ticks[0].label, "2027-01-01");

    // One value has no spread and no ±3 s lines; a type without limits has none drawn.
    const TrendChart one = BuildTrendChart({stored[0]}, "HeNe-633", "m2", "x", {});
    EXPECT_EQ(one.points.size(), 1u);
    // With n = 1 the divisor n − 1 is zero, so the spread is NaN and not 0, which would claim
    // perfect repeatability.
    EXPECT_TRUE(std::isnan(one.s));
    EXPECT_TRUE(std::isinf(one.limitMax));
    // The range must keep some height even for a single value without limits, or there would be no
    // scale to draw it on.
    EXPECT_LT(one.y.lo, one.y.hi);
}

// Points the store and registry variables at a folder of its own and fills a store there, so the
// commands under test open exactly these records. ZEL_RESULTS_URL is removed so that a value
// inherited from the shell cannot reach them.
class LocalStoreCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("zel-trend-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        ::setenv("ZEL_RESULTS_DB", (dir / "results.db").c_str(), 1);
        ::setenv("ZEL_REGISTRY_DIR", dir.c_str(), 1);
        ::unsetenv("ZEL_RESULTS_URL");
        std::string error;
        auto db = SqliteConnection::Open((dir / "results.db").string(), error);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a store
        // that did not open.
        ASSERT_NE(db, nullptr) << error;
        // The connection moves into the store, so db must not be used after this line.
        auto store = ResultsStore::Open(std::move(db), error);
        ASSERT_NE(store, nullptr) << error;
        // Twelve measurements drifting upward, the last one over the maximum.
        for (int i = 0; i < 12; ++i) {
            char utc[32];
            // The two-digit day keeps the text in ISO form, in which alphabetical order is also
            // time order. The 20 characters and the closing zero fit the buffer.
            std::snprintf(utc, sizeof utc, "2027-01-%02dT09:00:00Z", i + 1);
            // Rises from 1.10 to 1.20 over the first eleven; the twelfth is 1.21 + 0.15 = 1.36,
            // the only one above the maximum of 1.3 and so the only "fail".
            const double m2 = 1.10 + 0.01 * i + (i == 11 ? 0.15 : 0.0);
            ASSERT_TRUE(store->Put(Measured(utc, m2, 0.02, m2 > 1.3 ? "fail" : "pass")));
        }
        ASSERT_TRUE(store->SetLimit({"HeNe-633", "m2", "both", 1.0, 1.3, 0.0}));
    }
    void TearDown() override
    {
        ::unsetenv("ZEL_RESULTS_DB");
        ::unsetenv("ZEL_REGISTRY_DIR");
        fs::remove_all(dir);
    }
    // Runs the command with the real painter, after emptying both streams so that each check reads
    // the output of one call.
    int Trend(const std::vector<std::string>& args)
    {
        out.str("");
        err.str("");
        return RunTrendCommand(args, out, err, RenderTrendChart);
    }
    fs::path dir;
    std::ostringstream out, err;
};

TEST_F(LocalStoreCommandTest, DrawsTheStoredValuesWithLimitsAndControlLines)
{
    const std::string png = (dir / "m2-x.png").string();
    ASSERT_EQ(Trend({"m2", "--type", "HeNe-633", png}), 0) << err.str();
    EXPECT_NE(out.str().find("12 values"), std::string::npos) << out.str();
    QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 1000);
    EXPECT_EQ(image.height(), 600);
    // The limits' red, the mean's green and the values' blue are all on it.
    bool red = false, green = false, blue = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three colour tests exclude one another, since each wants its own channel high
            // and the other two low. Black text and grey lines meet none of them.
            red = red || (c.red() > 170 && c.green() < 80 && c.blue() < 80);
            green = green || (c.green() > 110 && c.red() < 60 && c.blue() < 90);
            blue = blue || (c.blue() > 150 && c.red() < 60 && c.green() < 110);
        }
    // On failure the three digits printed, red, green and blue in that order, show which colour is
    // missing.
    EXPECT_TRUE(red && green && blue) << red << green << blue;

    const std::string pdf = (dir / "m2-y.pdf").string();
    // All twelve y values are 1.05, so this also draws a series whose spread is zero.
    ASSERT_EQ(Trend({"m2", "--type=HeNe-633", "--axis", "y", pdf}), 0) << err.str();
    QFile file(QString::fromStdString(pdf));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Looks only at the signature that opens every PDF; the page itself is not rendered here.
    EXPECT_TRUE(file.read(5) == "%PDF-");
}

TEST_F(LocalStoreCommandTest, RefusesWhatItCannotDrawAndLeavesNoFile)
{
    // Status 1 means a well-formed request for which the store has no values, status 2 a command
    // line that is wrong in itself. The zr_mm case names no axis, and its message shows that x is
    // the default.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* why;
    } cases[] = {
        {{"m2", "--type", "YAG", "a.png"}, 1, "no stored measurement of YAG"},
        {{"zr_mm", "--type", "HeNe-633", "a.png"}, 1, "has zr_mm x"},
        {{"m2", "--type", "HeNe-633", "a.bmp"}, 2, ".png, .svg or .pdf"},
        {{"m2", "--type", "HeNe-633", "--axis", "z", "a.png"}, 2, "Usage"},
        {{"m2", "a.png"}, 2, "Usage"},
        {{"m2", "--type", "HeNe-633", "--colour", "red", "a.png"}, 2, "unknown option"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // The output name is the last argument in each case. It is replaced by a path in the
        // test's folder, so a file written by mistake lands where the check below looks for it.
        const std::string file = (dir / args.back()).string();
        args.back() = file;
        EXPECT_EQ(Trend(args), c.status) << args[0] << " " << args.back();
        EXPECT_NE(err.str().find(c.why), std::string::npos) << err.str();
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(LocalStoreCommandTest, FitAndReportJudgeTheFileAgainstItsTypesStoredLimits)
{
    // The example's laser type is "HeNe 633 nm, 2 mW"; its ISO M² is 1.316 on X, 1.512 on Y.
    const std::string example = std::string(ZEL_SOURCE_DIR) + "/examples/iso-measurement.zel";
    // Like Trend for the fit command: clears the fixture's streams, then returns the exit status.
    const auto Fit = [&](const std::vector<std::string>& args) {
        out.str("");
        err.str("");
        return RunFitCommand(args, out, err);
    };
    ASSERT_EQ(Fit({example}), 0) << err.str();
    EXPECT_EQ(out.str().find("Verdict"), std::string::npos) << "a type without limits has none";

    {
        // The limits are added only now, after the first fit has shown the output without a
        // verdict. The block lets go of this store before the next command runs.
        std::string error;
        auto store =
            ResultsStore::Open(SqliteConnection::Open((dir / "results.db").string(), error), error);
        ASSERT_NE(store, nullptr) << error;
        // The type must be spelled as in the example file, since limits are found by it. No
        // minimum is set, and of the two axes only y, at 1.512, exceeds 1.4.
        ASSERT_TRUE(store->SetLimit({"HeNe 633 nm, 2 mW", "m2", "both", -INFINITY, 1.4, 0.0}));
        // This limit is met, so the reasons expected below name m2 y alone.
        ASSERT_TRUE(store->SetLimit({"HeNe 633 nm, 2 mW", "d0_um", "x", 390, 410, 0.0}));
    }
    EXPECT_EQ(Fit({example}), 0) << "a failed verdict is no failed analysis";
    EXPECT_NE(out.str().find("Verdict against the limits of HeNe 633 nm, 2 mW: fail: "
                             "m2 y 1.51172 > 1.4 (max)\n"),
              std::string::npos)
        << out.str();

    ASSERT_EQ(Fit({example, "--json"}), 0) << err.str();
    QJsonParseError parsed;
    const QJsonDocument json =
        QJsonDocument::fromJson(QByteArray::fromStdString(out.str()), &parsed);
    // The whole output has to parse as one JSON document, so a stray line of plain text on stdout
    // would fail here.
    ASSERT_EQ(parsed.error, QJsonParseError::NoError) << out.str();
    const QJsonObject verdict = json.object()["verdict"].toObject();
    EXPECT_EQ(verdict["verdict"].toString(), "fail");
    EXPECT_EQ(verdict["reasons"].toString(), "m2 y 1.51172 > 1.4 (max)");
    EXPECT_EQ(json.object()["schema"].toString(), "zel-results") << "the results stay as they are";

    // The report's set-up page says the same.
    std::vector<std::pair<std::string, std::string>> setUp;
    // Stands in for the PDF painter: copies the set-up rows and returns true, so the command
    // reports success although no file is written.
    SetReportRenderer([&](const MeasurementReport& report, const std::string&, std::string&) {
        setUp = report.setUp;
        return true;
    });
    EXPECT_EQ(RunReportCommand({example, (dir / "r.pdf").string()}, out, err), 0) << err.str();
    // The installed function refers to the local setUp, so it has to be removed before this test
    // returns.
    SetReportRenderer(nullptr);
    // back() on an empty vector is undefined, hence ASSERT and not EXPECT.
    ASSERT_FALSE(setUp.empty());
    EXPECT_EQ(setUp.back().first, "Verdict");
    EXPECT_EQ(setUp.back().second, "fail: m2 y 1.51172 > 1.4 (max)");
}

} // namespace
} // namespace zel

int main(int argc, char** argv)
{
    // Set before the application object is constructed, because that is when Qt reads it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
