// The caustic plot written in each format: a valid file of its kind that is not blank, and the
// plot command's answers to a bad output path.
#include "tools/plot/CausticPainter.h"
#include "record/DocumentData.h"
#include "record/MeasurementFile.h"
#include "tests/fakes/RecordingMessageSink.h"
#include "tools/FileCommands.h"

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

const std::string kExample = std::string(ZEL_SOURCE_DIR) + "/examples/iso-measurement.zel";

// Pixels that are neither white nor near it, and whether any is of the X series' blue.
struct Ink {
    int coloured = 0;
    bool blue = false;
};

Ink InkOf(const QImage& image)
{
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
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
        dir = fs::temp_directory_path() / ("zel-plot-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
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
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::white));
    const Ink ink = InkOf(image);
    EXPECT_GT(ink.coloured, image.width() * image.height() / 20);
    EXPECT_TRUE(ink.blue) << "the X series";

    const std::string svg = (dir / "c.SVG").string(); // the extension in any case
    ASSERT_EQ(Plot({kExample, svg, "--axis", "y", "--weighted"}), 0) << err.str();
    QFile file(QString::fromStdString(svg));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int paths = 0, texts = 0;
    bool root = false;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            root = root || xml.name() == QLatin1String("svg");
            paths += xml.name() == QLatin1String("path") || xml.name() == QLatin1String("polyline");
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
    pdftoppm.start(QStringLiteral("pdftoppm"),
                   {QStringLiteral("-r"), QStringLiteral("48"), QStringLiteral("-png"),
                    QStringLiteral("-singlefile"), QString::fromStdString(pdf), page});
    ASSERT_TRUE(pdftoppm.waitForFinished(30000));
    ASSERT_EQ(pdftoppm.exitCode(), 0) << pdftoppm.readAllStandardError().toStdString();
    QImage rendered;
    ASSERT_TRUE(rendered.load(page + QStringLiteral(".png")));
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
    doc.m_bWeightFit = true;
    std::string error;
    const std::string saved = (dir / "saved.png").string();
    ASSERT_TRUE(SaveCausticPlot(doc, saved, error)) << error;
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(saved)));
    EXPECT_GT(InkOf(image).coloured, image.width() * image.height() / 20);
    EXPECT_FALSE(SaveCausticPlot(doc, (dir / "saved.txt").string(), error));
}

} // namespace
} // namespace zel

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
