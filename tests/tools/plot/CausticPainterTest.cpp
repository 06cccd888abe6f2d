// The caustic plot written in each format: a valid file of its kind that is not blank, and the
// plot command's answers to a bad output path.
#include "tools/plot/CausticPainter.h"
#include "record/DocumentData.h"
#include "record/MeasurementFile.h"
#include "tests/fakes/RecordingMessageSink.h"
#include "tools/FileCommands.h"
#include "tools/MeasurementReport.h"
#include "tools/plot/ReportPainter.h"

#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace zel {
namespace {

namespace fs = std::filesystem;

// Built from the source folder given at compile time, so the tests find the example whatever
// folder they are started in.
const std::string kExample = std::string(ZEL_SOURCE_DIR) + "/examples/iso-measurement.zel";

// Pixels that are neither white nor near it, and whether any is of the X series' blue.
struct Ink {
    // Dark text, axes and grey lines count as well: the test is on brightness, not on hue.
    int coloured = 0;
    bool blue = false;
};

// Visits each pixel once and sorts it by fixed thresholds. For example (0, 80, 200) counts as
// coloured and sets blue, while a pale grey (210, 210, 210) does neither.
Ink InkOf(const QImage& image)
{
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // One channel under 200 is enough, so a pale yellow (255, 255, 150) counts too.
            if (c.red() < 200 || c.green() < 200 || c.blue() < 200)
                ++ink.coloured;
            if (c.blue() > 150 && c.red() < 60 && c.green() < 110)
                ink.blue = true;
        }
    return ink;
}

class CausticPainterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time out of each other's folder.
        // Tests within one process reuse the name, which works because TearDown empties it in
        // between.
        dir = fs::temp_directory_path() / ("zel-plot-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Clears both streams first, so that a check of err after a call sees the text of that call
    // alone. Returns the command's exit status: 0 for a plot written, 2 for the refusals tested
    // below.
    int Plot(const std::vector<std::string>& args)
    {
        out.str("");
        err.str("");
        return RunPlotCommand(args, out, err, RenderCausticPlot);
    }
    fs::path dir;
    std::ostringstream out, err;
};

TEST_F(CausticPainterTest, EachFormatIsAValidFileThatIsNotBlank)
{
    const std::string png = (dir / "c.png").string();
    ASSERT_EQ(Plot({kExample, png}), 0) << err.str();
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(png), "PNG"));
    EXPECT_EQ(image.width(), kCausticPlotWidth);
    EXPECT_EQ(image.height(), kCausticPlotHeight);
    // QColor compares alpha too, so a background left transparent fails here just as a coloured
    // one does.
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::white));
    const Ink ink = InkOf(image);
    // At least a twentieth of the picture: 35000 of the 700000 pixels of a 1000 × 700 plot.
    EXPECT_GT(ink.coloured, image.width() * image.height() / 20);
    EXPECT_TRUE(ink.blue) << "the X series";

    const std::string svg = (dir / "c.SVG").string(); // the extension in any case
    ASSERT_EQ(Plot({kExample, svg, "--axis", "y", "--weighted"}), 0) << err.str();
    QFile file(QString::fromStdString(svg));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int paths = 0, texts = 0;
    bool root = false;
    // atEnd() also turns true at the first syntax error, so a broken file ends the loop instead of
    // hanging it; hasError() afterwards tells the two endings apart.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            root = root || xml.name() == QLatin1String("svg");
            // The comparison adds 1 or 0. A curve may be stored as either element, so both go into
            // one count.
            paths += xml.name() == QLatin1String("path") || xml.name() == QLatin1String("polyline");
            // Counts labels kept as text; letters turned into outlines would count as paths
            // instead and fail the check below.
            texts += xml.name() == QLatin1String("text");
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(root);
    EXPECT_GT(paths, 10);
    EXPECT_GT(texts, 10);

    const std::string pdf = (dir / "c.pdf").string();
    ASSERT_EQ(Plot({kExample, pdf, "--axis", "x"}), 0) << err.str();
    const QString page = QString::fromStdString((dir / "page").string());
    QProcess pdftoppm;
    // Poppler's command-line tool must be installed. With -singlefile it writes exactly page.png,
    // without a page number in the name.
    pdftoppm.start(QStringLiteral("pdftoppm"),
                   {QStringLiteral("-r"), QStringLiteral("48"), QStringLiteral("-png"),
                    QStringLiteral("-singlefile"), QString::fromStdString(pdf), page});
    // False both when the tool could not be started and when it runs over 30 seconds, so a machine
    // without pdftoppm fails at this line.
    ASSERT_TRUE(pdftoppm.waitForFinished(30000));
    ASSERT_EQ(pdftoppm.exitCode(), 0) << pdftoppm.readAllStandardError().toStdString();
    QImage rendered;
    ASSERT_TRUE(rendered.load(page + QStringLiteral(".png")));
    // 48 dpi is half of 96 dpi: a page as large as a 1000 pixel picture at 96 dpi comes out about
    // 500 pixels wide. A plot placed on a standard paper size would miss this.
    EXPECT_NEAR(rendered.width(), kCausticPlotWidth / 2, 2) << "the page is the picture";
    const Ink pdfInk = InkOf(rendered);
    EXPECT_GT(pdfInk.coloured, rendered.width() * rendered.height() / 50);
    EXPECT_TRUE(pdfInk.blue);
}

TEST_F(CausticPainterTest, BadOutputsLeaveNoFileAndTheWindowsCallWritesTheDocument)
{
    const std::string jpg = (dir / "c.jpg").string();
    EXPECT_EQ(Plot({kExample, jpg}), 2);
    EXPECT_NE(err.str().find("must end in .png, .svg or .pdf"), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(jpg));
    // The extension is good but the folder "none" does not exist, so the refusal comes from the
    // file system; the message must name the path and give the system's reason.
    const std::string missing = (dir / "none" / "c.png").string();
    EXPECT_EQ(Plot({kExample, missing}), 2);
    EXPECT_NE(err.str().find(missing + "\": No such file or directory"), std::string::npos)
        << err.str();
    EXPECT_EQ(Plot({kExample, (dir / "c.png").string(), "--axis", "z"}), 2);
    EXPECT_NE(err.str().find("--axis takes x, y or both"), std::string::npos) << err.str();

    // The one call of the window's "Save plot…": the document's record as it stands.
    DocumentData doc;
    test::RecordingMessageSink sink;
    LoadMeasurementFile(kExample, doc.m_params, sink);
    // Here the weighted fit comes from the document's own flag, where the command takes it from
    // --weighted.
    doc.m_bWeightFit = true;
    std::string error;
    const std::string saved = (dir / "saved.png").string();
    ASSERT_TRUE(SaveCausticPlot(doc, saved, error)) << error;
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(saved)));
    EXPECT_GT(InkOf(image).coloured, image.width() * image.height() / 20);
    EXPECT_FALSE(SaveCausticPlot(doc, (dir / "saved.txt").string(), error));
}

// Figures for papers: a size in mm or px, a resolution, a title of one's own; sizes that cannot
// be drawn are refused before anything is written.
TEST_F(CausticPainterTest, FigureSizeResolutionAndTitle)
{
    struct Case {
        std::vector<std::string> options;
        int width, height; // of the PNG, px
    };
    // Millimetres become pixels as mm / 25.4 × dpi, rounded: 160 mm at 300 dpi is 1889.8, so 1890,
    // and 60 mm at 600 dpi is 1417.3, so 1417. A size in pixels stays as given whatever the dpi,
    // which is why 192 dpi still expects 1600 × 1000. The cases also cover both ways of giving a
    // value and the × sign.
    const Case cases[] = {
        {{}, 1000, 700},
        {{"--size", "160x100mm", "--dpi", "300"}, 1890, 1181},
        {{"--size=1600x1000"}, 1600, 1000},
        {{"--dpi=192", "--size", "1600×1000px"}, 1600, 1000},
        {{"--size", "85x60mm", "--dpi", "600", "--title", "HeNe"}, 2008, 1417},
    };
    for (const Case& c : cases) {
        const std::string png = (dir / "f.png").string();
        std::vector<std::string> args = {kExample, png};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(Plot(args), 0) << err.str();
        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString(png)));
        EXPECT_EQ(image.width(), c.width) << c.options.size();
        EXPECT_EQ(image.height(), c.height) << c.options.size();
        EXPECT_GT(InkOf(image).coloured, image.width() * image.height() / 40);
    }
    // The last case is well formed in each option and fails only in combination: 2000 mm at 2400
    // dpi is about 188976 pixels a side, some 35.7 billion in all.
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{"--size", "12"}, "--size takes WxH"},
        {{"--size", "10x10mm"}, "is outside"},
        {{"--size", "100x100in"}, "--size takes WxH"},
        {{"--dpi", "5"}, "--dpi takes 30 to 2400"},
        {{"--size", "2000x2000mm", "--dpi", "2400"}, "more than 200 million pixels"},
    };
    for (const auto& [options, says] : refused) {
        const std::string png = (dir / "refused.png").string();
        std::vector<std::string> args = {kExample, png};
        args.insert(args.end(), options.begin(), options.end());
        EXPECT_EQ(Plot(args), 2) << says;
        EXPECT_NE(err.str().find(says), std::string::npos) << err.str();
        // The cases share one file name, so a file left behind by one of them would fail the later
        // ones as well.
        EXPECT_FALSE(fs::exists(png));
    }
}

// The PDF report: two A4 pages that render, the results of both methods with their σ on the
// first, and a failed fit shown by its code alone.
TEST_F(CausticPainterTest, TheReportIsTwoA4PagesWithTheResultsAndTheirVerdicts)
{
    // The report command takes no painter as an argument, unlike the plot command, so the renderer
    // has to be installed before it runs.
    SetReportRenderer(RenderMeasurementReport);
    const std::string pdf = (dir / "report.pdf").string();
    out.str("");
    err.str("");
    ASSERT_EQ(RunReportCommand({kExample, pdf}, out, err), 0) << err.str();
    const QString pages = QString::fromStdString((dir / "report").string());
    QProcess pdftoppm;
    // Without -singlefile the tool appends the page number, which gives report-1.png and
    // report-2.png.
    pdftoppm.start(QStringLiteral("pdftoppm"),
                   {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-png"),
                    QString::fromStdString(pdf), pages});
    ASSERT_TRUE(pdftoppm.waitForFinished(30000));
    ASSERT_EQ(pdftoppm.exitCode(), 0) << pdftoppm.readAllStandardError().toStdString();
    QImage first, second;
    ASSERT_TRUE(first.load(pages + QStringLiteral("-1.png")));
    ASSERT_TRUE(second.load(pages + QStringLiteral("-2.png")));
    EXPECT_FALSE(QFile::exists(pages + QStringLiteral("-3.png")));
    // At 30 dpi an A4 page is only about 248 × 351 pixels; rounding to whole pixels moves the
    // ratio by a few thousandths, which the tolerance of 0.01 absorbs.
    EXPECT_NEAR(static_cast<double>(first.height()) / first.width(), 297.0 / 210.0, 0.01) << "A4";
    EXPECT_TRUE(InkOf(first).blue) << "the caustic is on the first page";
    EXPECT_GT(InkOf(second).coloured, 100) << "the widths table";

    DocumentData doc;
    test::RecordingMessageSink sink;
    LoadMeasurementFile(kExample, doc.m_params, sink);
    // The figures are checked in the report's data, since the rendered pages can only show that
    // there is ink.
    const MeasurementReport report = BuildMeasurementReport(doc.m_params, false);
    ASSERT_GE(report.iso.rows.size(), 2u);
    EXPECT_EQ(report.iso.rows[0].x, "1 (computed)");
    // rfind with position 0 tests for a prefix, so whatever follows the value and its σ is left
    // open.
    EXPECT_EQ(report.iso.rows[1].x.rfind("1.3157 ± 0.0088", 0), 0u) << report.iso.rows[1].x;
    EXPECT_EQ(report.iso.notes[0].rfind("X: meets ISO 11146 placement (13 locations", 0), 0u)
        << report.iso.notes[0];
    // The example keeps no Rayleigh readings beside it: its values stand without σ, as a note
    // says.
    EXPECT_EQ(report.rayleigh.rows[1].y, "1.500 (no estimate)");
    EXPECT_NE(report.rayleigh.notes.back().find("reading noise is not in the record"),
              std::string::npos);
    EXPECT_EQ(report.widths.size(), 13u);

    // Two positions: no results, no verdict, no curve; and no Rayleigh run.
    doc.m_params.m_lstPosition = {170.0f, 270.0f};
    // Both axes get two widths, as many as there are positions.
    doc.m_params.m_lstWidth[0] = doc.m_params.m_lstWidth[1] = {400.0f, 500.0f};
    // Zero in all four fields on both axes is what makes the report leave out its Rayleigh rows.
    for (int a = 0; a < 2; ++a)
        doc.m_params.m_fRayWaistWidth[a] = doc.m_params.m_fRayZPlus[a] =
            doc.m_params.m_fRayZMinus[a] = doc.m_params.m_fFocalDivergence[a] = 0.0f;
    const MeasurementReport failed = BuildMeasurementReport(doc.m_params, false);
    EXPECT_EQ(failed.iso.rows[0].x, "-4");
    EXPECT_EQ(failed.iso.rows[1].x, "—");
    // The bracket matters: it follows "placement" in the passing note above, so its absence shows
    // that no placement verdict was given.
    EXPECT_EQ(failed.iso.notes[0].find("placement ("), std::string::npos) << failed.iso.notes[0];
    EXPECT_TRUE(failed.rayleigh.rows.empty());
    EXPECT_TRUE(failed.plot.series[0].fit.empty());
}

} // namespace
} // namespace zel

int main(int argc, char** argv)
{
    // Must come before the application object, which chooses its platform plugin when constructed.
    // Offscreen lets the tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt needs this object for fonts and text drawing, so it has to live until the last test has
    // finished.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
