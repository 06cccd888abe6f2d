/*
 * Pins the text that AsciiReportText builds from a document and the bytes that ExportAscii writes
 * to disk. A shared fixture holds a document with results of both methods; the tests change a few
 * fields and look for the affected lines. In the text each line is led by a bare line feed, while
 * the file has CR LF and Windows-1252 characters. LC_ALL is set to C before any text is built, so
 * the expected numbers and dates do not follow the machine's locale.
 */
#include "record/AsciiReport.h"
#include "platform/archive/WholeFile.h"
#include "record/DocumentData.h"

#include "tests/fakes/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace zel {
namespace {

// A document with results of both methods and two locations, one of them not measured.
class Report : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("LC_ALL", "C", 1);
        CParameters& p = doc.m_params;
        p.m_strLaserType = "HeNe M\u00B2 \u20AC";
        p.m_strOperator = "Ann";
        // A new record holds a valid date of value 0; the null status is what leaves the Date line
        // empty.
        p.m_dtMeasurement.SetStatus(COleDateTime::null);
        p.m_lstPosition = {170.0f, 270.0f};
        p.m_lstWidth[0] = {1200.0f, -1.0f};
        p.m_lstWidth[1] = {1100.5f, -1.0f};
        p.m_fWaistWidth[0] = 101.25f;
        p.m_fWaistWidth[1] = 102.5f;
        // The values are M², D0 in mm, Zr, Theta and Z0. Axis 1 stays at zero, which gives the "
        // Inf." and the zeros in the second column of the ISO block.
        doc.m_iso[0] = {1.25f, 0.39464f, 128.82f, 3.0634f, -968.69f};
        doc.m_fFitWaistPosition[0] = 250.0f;
        doc.m_fFitWaistPosition[1] = 252.5f;
        // The values are M², D0 in µm, Z0, Z plus, Z minus and Theta. Zr is not stored: the report
        // shows half the distance between the two Z values, (110 - 90) / 2 = 10 and (121 - 100) /
        // 2 = 10.5.
        doc.m_ray[0] = {1.1f, 394.64f, -500.0f, 110.0f, 90.0f, 2.5f};
        doc.m_ray[1] = {1.2f, 300.0f, -400.0f, 121.0f, 100.0f, 2.0f};
    }
    DocumentData doc;
};

TEST_F(Report, FullTextInOrder)
{
    // Several numbers are derived: K = 1 / 1.25 = 0.800, the ISO D0 is 0.39464 · 1000 = 394.64,
    // and the waist position is the fitted 250 from the lens less the 30 to the scan head, 220.
    const std::string expected = "\nLaserType\tHeNe M\u00B2 \u20AC"
                                 "\nOperator\tAnn"
                                 "\nDate\t"
                                 "\nWavelength\t633.00"
                                 "\nLaserLensDistance\t10.00"
                                 "\nLensBeamScanDistance\t30.00"
                                 "\nFocalLength\t200.00"
                                 "\n"
                                 "\nISO Measurement"
                                 "\nM2\t1.250\t0.000"
                                 "\nK\t0.800\t Inf."
                                 "\nD0\t394.64\t0.00"
                                 "\nZ0\t-968.69\t0.00"
                                 "\nTheta\t3.06\t0.00"
                                 "\nZr\t128.82\t0.00"
                                 "\n"
                                 "\nWaistPositionX\t220.00"
                                 "\nWaistWidthX\t101.25"
                                 "\nWaistPositionY\t222.50"
                                 "\nWaistWidthY\t102.50"
                                 "\n"
                                 "\nPosition\tWidthX\tWidthY"
                                 "\n170.00\t1200.00\t1100.50"
                                 "\n270.00\t-1.00\t-1.00"
                                 "\n"
                                 "\nRayleigh Measurement"
                                 "\nM2\t1.100\t1.200"
                                 "\nK\t0.909\t0.833"
                                 "\nD0\t394.64\t300.00"
                                 "\nZ0\t-500.00\t-400.00"
                                 "\nTheta\t2.50\t2.00"
                                 "\nZr\t10.00\t10.50"
                                 "\n";
    EXPECT_EQ(AsciiReportText(doc), expected);
}

TEST_F(Report, RepRateLineOnlyForPulsedEqualToOne)
{
    // The flag is compared with 1, not tested for non-zero, so 2 and -1 print no line.
    for (const std::int32_t pulsed : {0, 1, 2, -1}) {
        doc.m_params.m_bPulsed = pulsed;
        doc.m_params.m_fRepRate = 10.0f;
        const std::string text = AsciiReportText(doc);
        const std::string focal = "\nFocalLength\t200.00";
        const std::size_t at = text.find(focal) + focal.size();
        if (pulsed == 1) {
            // The 22 characters take in the whole line, the blank one after it and the first
            // letter of "ISO Measurement", so an extra line in between would show.
            EXPECT_EQ(text.substr(at, 22), "\nLaserRepRate\t10.00\n\nI") << pulsed;
        } else {
            EXPECT_EQ(text.substr(at, 3), "\n\nI") << pulsed;
        }
    }
}

TEST_F(Report, KLineCases)
{
    struct Case {
        float x, y;
        const char* line;
    };
    // " Inf.", with its leading space, replaces the quotient for M² = 0. The value 1e-7 is treated
    // like zero instead of printing ten million, while a negative M² is divided as usual: 1 / -2 =
    // -0.500.
    const Case cases[] = {
        {0.0f, 0.0f, "\nK\t Inf.\t Inf.\n"},    {1.25f, 0.0f, "\nK\t0.800\t Inf.\n"},
        {0.0f, 2.0f, "\nK\t Inf.\t0.500\n"},    {1.25f, 2.0f, "\nK\t0.800\t0.500\n"},
        {1.0e-7f, 1.0f, "\nK\t Inf.\t1.000\n"}, {-2.0f, 4.0f, "\nK\t-0.500\t0.250\n"},
    };
    for (const Case& c : cases) {
        doc.m_iso[0].fM2 = c.x;
        doc.m_iso[1].fM2 = c.y;
        const std::string text = AsciiReportText(doc);
        // The first match is the K line of the ISO block, since the Rayleigh block comes later.
        // The cut includes the line feed before D0, so stray characters at the end of the line
        // would fail.
        const std::size_t at = text.find("\nK");
        EXPECT_EQ(text.substr(at, text.find("\nD0", at) - at + 1), c.line) << c.x << " " << c.y;
    }
}

// Values whose two decimals differ between a single- and a double-precision computation: the
// ISO D0 times 1000, K = 1 / M² and the Rayleigh Zr are all taken in single precision.
TEST_F(Report, DerivedNumbersAreSinglePrecision)
{
    struct Case {
        const char* name;
        void (*set)(DocumentData&);
        const char* line;
    };
    // Each input lies where rounding decides the last digit. 0.390004992 · 1000 would print 390.00
    // in double precision; the nearest float is about 390.005005 and prints 390.01. Likewise 1 /
    // 1.00755668 is just under 0.9925 in double but just above it as a float, hence 0.993.
    const Case cases[] = {
        {"ISO D0 x 1000", [](DocumentData& d) { d.m_iso[0].fD0 = 0.390004992f; },
         "\nD0\t390.01\t0.00\n"},
        {"ISO K", [](DocumentData& d) { d.m_iso[0].fM2 = 1.00755668f; }, "\nK\t0.993\t Inf.\n"},
        {"Rayleigh K",
         [](DocumentData& d) {
             d.m_ray[0].fM2 = 2.0f;
             d.m_ray[1].fM2 = 1.00755668f;
         },
         "\nK\t0.500\t0.993\n"},
        {"Rayleigh Zr",
         [](DocumentData& d) {
             d.m_ray[1].fZPlus = 100.010002f;
             d.m_ray[1].fZMinus = 3.3f;
         },
         "\nZr\t10.00\t48.35\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh document keeps one case's change out of the next; the Rayleigh results are
        // copied to supply the column a case does not set.
        DocumentData fresh;
        fresh.m_params.m_dtMeasurement.SetStatus(COleDateTime::null);
        fresh.m_ray[0] = doc.m_ray[0];
        fresh.m_ray[1] = doc.m_ray[1];
        c.set(fresh);
        EXPECT_NE(AsciiReportText(fresh).find(c.line), std::string::npos) << AsciiReportText(fresh);
    }
}

TEST_F(Report, EmptyLocationListAndShortWidthList)
{
    // The location list drives the table: the widths are still there, but no row is printed.
    doc.m_params.m_lstPosition.clear();
    EXPECT_NE(AsciiReportText(doc).find("\nPosition\tWidthX\tWidthY\n\nRayleigh Measurement"),
              std::string::npos);

    // A width list shorter than the location list shows "not measured" for the missing ones.
    doc.m_params.m_lstPosition = {170.0f, 270.0f};
    doc.m_params.m_lstWidth[1] = {1100.5f};
    EXPECT_NE(AsciiReportText(doc).find("\n270.00\t-1.00\t-1.00\n\n"), std::string::npos);
}

TEST(ReportDate, TextByStatus)
{
    ::setenv("LC_ALL", "C", 1);
    COleDateTime date(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(ReportDateText(date), "03/05/24 14:07:09");
    // The status outranks the stored value, which is still the March date.
    date.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(ReportDateText(date), "Invalid DateTime");
    date.SetStatus(COleDateTime::null);
    EXPECT_EQ(ReportDateText(date), "");
    // Valid, but outside the calendar.
    EXPECT_EQ(ReportDateText(COleDateTime(1.0e7)), "Invalid DateTime");
}

TEST_F(Report, FileIsWindows1252WithCrLf)
{
    const test::TempFolder temp("zel-report-test");
    const std::string& folder = temp.Folder();
    const std::string path = folder + "/report.asc";
    ExportAscii(doc, path);
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    const std::string file(bytes.begin(), bytes.end());
    // The superscript two and the euro sign take several bytes each in UTF-8 but one each here, B2
    // and 80, which makes this piece 23 bytes long.
    EXPECT_EQ(file.substr(0, 23), "\r\nLaserType\tHeNe M\xB2 \x80\r\n");
    EXPECT_EQ(file.substr(file.size() - 18), "\r\nZr\t10.00\t10.50\r\n");
    std::size_t lines = 0;
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\n') {
            ++lines;
            EXPECT_TRUE(i > 0 && file[i - 1] == '\r') << "bare line feed at " << i;
        }
    }
    // The count holds for two locations and no repetition rate; a further location adds one line,
    // the rate another.
    EXPECT_EQ(lines, 33u);
    // The export does not create a missing folder; the caller gets an exception.
    EXPECT_THROW(ExportAscii(doc, folder + "/missing/report.asc"), CFileException);
}

} // namespace
} // namespace zel
