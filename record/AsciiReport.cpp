/*
 * Turns a document's stored set-up, fit results and width lists into tab-separated text and writes
 * that text to a file. AsciiReportText reads the document without running a fit, so the report
 * shows whatever results it holds at that moment. It collects its lines in a ReportWriter, which
 * switches the calling thread to the "C" locale for as long as it lives; the date therefore has to
 * be formatted before the writer exists. ExportAscii takes the finished UTF-8 text, converts the
 * encoding and then the line breaks, and hands the whole to the file writer in one piece.
 */
#include "record/AsciiReport.h"

#include "platform/archive/CodePage.h"
#include "platform/archive/WholeFile.h"
#include "platform/oledate/OleDateTime.h"
#include "record/DocumentData.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <locale.h>
#include <optional>

namespace zel {

namespace {

// The spacing of single-precision numbers at 1, used here as an absolute limit. The fits accept no
// M² below 0.5, so an accepted result never comes near it.
constexpr float kFloatEpsilon = 1.1920928955078125e-7f;

// Formats in the "C" locale on this thread, so a program that set a locale with a decimal
// comma still writes decimal points.
class ReportWriter {
public:
    // m_c must stay declared before m_previous, whose initialiser uses it. If newlocale fails, the
    // thread keeps its locale and the destructor has nothing to undo.
    ReportWriter()
        : m_c(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))),
          m_previous(m_c != static_cast<locale_t>(nullptr) ? uselocale(m_c)
                                                           : static_cast<locale_t>(nullptr))
    {
    }
    ~ReportWriter()
    {
        if (m_c != static_cast<locale_t>(nullptr)) {
            // The thread must leave the locale before it is freed; freeing one still in use is
            // undefined.
            uselocale(m_previous);
            freelocale(m_c);
        }
    }
    // A copy would restore and free the same locale twice.
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    // Free text such as the operator's name goes through here and not through Format, where a
    // percent sign in it would be read as a conversion.
    void Text(const std::string& s) { m_text += s; }

    // The implicit object counts as argument 1, so the format string is 2 and the values start at
    // 3.
    __attribute__((format(printf, 2, 3))) void Format(const char* format, ...)
    {
        char buffer[512];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        if (n < 0) {
            return;
        }
        if (static_cast<std::size_t>(n) < sizeof buffer) {
            m_text.append(buffer, static_cast<std::size_t>(n));
            return;
        }
        // vsnprintf returned the full length without the terminator, hence the extra byte, cut off
        // again below. The first pass used up the argument list, so it is started anew.
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        va_start(args, format);
        std::vsnprintf(big.data(), big.size(), format, args);
        va_end(args);
        big.resize(static_cast<std::size_t>(n));
        m_text += big;
    }

    // The K line: 1/M² per axis, " Inf." for an M² that is 0 to single precision.
    void KLine(float m2x, float m2y)
    {
        const float kx = 1.0f / m2x;
        const float ky = 1.0f / m2y;
        // M² values of 1.25 and 0 fail this test and go through the loop, giving 0.800 and "
        // Inf.".
        if (std::fabs(m2x) > kFloatEpsilon && std::fabs(m2y) > kFloatEpsilon) {
            Format("\nK\t%.3f\t%.3f", static_cast<double>(kx), static_cast<double>(ky));
            return;
        }
        Text("\nK");
        for (const float m2 : {m2x, m2y}) {
            if (std::fabs(m2) <= kFloatEpsilon) {
                Text("\t Inf.");
            } else {
                Format("\t%.3f", static_cast<double>(1.0f / m2));
            }
        }
    }

    std::string Take() { return std::move(m_text); }

private:
    locale_t m_c;
    locale_t m_previous;
    std::string m_text;
};

double D(float v)
{
    return static_cast<double>(v);
}

} // namespace

std::string ReportDateText(const COleDateTime& date)
{
    if (date.GetStatus() == COleDateTime::null) {
        return {};
    }
    if (date.GetStatus() != COleDateTime::valid) {
        return kInvalidDateTimeText;
    }
    const std::optional<std::string> text = date.FormatLocale();
    return text ? *text : std::string(kInvalidDateTimeText);
}

std::string AsciiReportText(const DocumentData& doc)
{
    const CParameters& p = doc.m_params;
    // The date follows the user's locale, so it is formatted before the "C" locale is set.
    const std::string date = ReportDateText(p.m_dtMeasurement);

    ReportWriter w;
    w.Text("\nLaserType\t" + p.m_strLaserType);
    w.Text("\nOperator\t" + p.m_strOperator);
    w.Text("\nDate\t" + date);
    w.Format("\nWavelength\t%.2f", D(p.m_fWavelength));
    w.Format("\nLaserLensDistance\t%.2f", D(p.m_fLaserLensDistance));
    w.Format("\nLensBeamScanDistance\t%.2f", D(p.m_fLensScanHeadDistance));
    w.Format("\nFocalLength\t%.2f", D(p.m_fFocalLength));
    if (p.m_bPulsed == 1) {
        w.Format("\nLaserRepRate\t%.2f", D(p.m_fRepRate));
    }
    w.Text("\n");

    const IsoResult* iso = doc.m_iso;
    w.Text("\nISO Measurement");
    w.Format("\nM2\t%.3f\t%.3f", D(iso[0].fM2), D(iso[1].fM2));
    w.KLine(iso[0].fM2, iso[1].fM2);
    // FitIso divides the widths by 1000 before fitting, so its diameter is scaled back here: 0.35
    // is written as 350.00.
    w.Format("\nD0\t%.2f\t%.2f", D(iso[0].fD0 * 1000.0f), D(iso[1].fD0 * 1000.0f));
    w.Format("\nZ0\t%.2f\t%.2f", D(iso[0].fZ0), D(iso[1].fZ0));
    w.Format("\nTheta\t%.2f\t%.2f", D(iso[0].fTheta), D(iso[1].fTheta));
    w.Format("\nZr\t%.2f\t%.2f", D(iso[0].fZr), D(iso[1].fZr));
    w.Text("\n");

    // The fit's waist is measured from the lens, with the lens-head distance added to each
    // position. Subtracting it returns to the scale of the Position column: 250 with a distance of
    // 100 gives 150.00.
    w.Format("\nWaistPositionX\t%.2f", D(doc.m_fFitWaistPosition[0] - p.m_fLensScanHeadDistance));
    w.Format("\nWaistWidthX\t%.2f", D(p.m_fWaistWidth[0]));
    w.Format("\nWaistPositionY\t%.2f", D(doc.m_fFitWaistPosition[1] - p.m_fLensScanHeadDistance));
    w.Format("\nWaistWidthY\t%.2f", D(p.m_fWaistWidth[1]));
    w.Text("\n");

    w.Text("\nPosition\tWidthX\tWidthY");
    // One line per location. A width list shorter than the location list (a record that broke
    // the one-width-per-location rule) shows -1.00, "not measured", instead of reading past its
    // end.
    auto widthAt = [&](int axis, std::size_t i) {
        const std::vector<float>& list = p.m_lstWidth[axis];
        return i < list.size() ? list[i] : -1.0f;
    };
    for (std::size_t i = 0; i < p.m_lstPosition.size(); ++i) {
        w.Format("\n%.2f\t%.2f\t%.2f", D(p.m_lstPosition[i]), D(widthAt(0, i)), D(widthAt(1, i)));
    }
    w.Text("\n");

    const RayleighResult* ray = doc.m_ray;
    w.Text("\nRayleigh Measurement");
    w.Format("\nM2\t%.3f\t%.3f", D(ray[0].fM2), D(ray[1].fM2));
    w.KLine(ray[0].fM2, ray[1].fM2);
    // Written as stored, without the factor of 1000 that the ISO diameter needs.
    w.Format("\nD0\t%.2f\t%.2f", D(ray[0].fD0), D(ray[1].fD0));
    w.Format("\nZ0\t%.2f\t%.2f", D(ray[0].fZ0), D(ray[1].fZ0));
    w.Format("\nTheta\t%.2f\t%.2f", D(ray[0].fTheta), D(ray[1].fTheta));
    // Half the distance between the two stored positions, as FitRayleigh computes it: 130 and 90
    // give 20.00.
    w.Format("\nZr\t%.2f\t%.2f", D((ray[0].fZPlus - ray[0].fZMinus) * 0.5f),
             D((ray[1].fZPlus - ray[1].fZMinus) * 0.5f));
    w.Text("\n");
    return w.Take();
}

void ExportAscii(const DocumentData& doc, const std::string& path)
{
    // Converting first leaves one byte per character, so the loop below can work byte by byte.
    const std::string text = Utf8ToWindows1252(AsciiReportText(doc));
    std::string file;
    file.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') {
            file += "\r\n";
        } else {
            file.push_back(c);
        }
    }
    WriteWholeFileAtomically(path, file);
}

} // namespace zel
