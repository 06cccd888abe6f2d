/*
 * Checks the options, loads the frame and an optional dark frame through the loader given,
 * describes them to IsoImageWidths as views of the loaded pixels, and prints the result as text or
 * JSON. The options are checked before any file is read, except for the bit depth's upper bound,
 * which depends on the loaded image. Bad input ends with 2 and a frame the analysis refuses with
 * 1, so a script can tell the two apart.
 */
#include "tools/WidthsCommand.h"

#include "record/ImageWidths.h"
#include "tools/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace zel {

namespace {

// Parsing, the help text and the usage error all read this one table, so an option added here is
// both accepted and listed. It is built on the first call and lives until the program ends, which
// makes the returned reference valid throughout.
const CommandSyntax& WidthsSyntax()
{
    static const CommandSyntax syntax{
        "zeltool widths IMAGE --pixel-um UM [--dark IMAGE] [--bits N] [--json]",
        "The ISO 11146 widths of a saved camera frame (PNG, TIFF or PGM; 8 or 16 bits, "
        "monochrome): D4σ along the sensor's x and y and along the beam's principal axes, the "
        "azimuth, ellipticity and centroid, from the second moments in an integration area of "
        "three diameters, with the background from a dark frame or from the image. A frame that "
        "is saturated, holds too few pixels of beam, whose integration area leaves the sensor "
        "or whose iteration does not settle is refused with the reason. x runs along a row, y "
        "down the rows; the azimuth turns from x towards y.",
        {{"--pixel-um", "UM", "the sensor's pixel pitch, µm"},
         {"--pixel-y-um", "UM", "the pitch down the rows when it differs, µm"},
         {"--dark", "IMAGE", "a frame without the beam, of the same size: the background"},
         {"--bits", "N",
          "the camera's bits (8-16): a pixel at 2^N - 1 is saturated; default the file's depth"},
         {"--json", "", "the results as one JSON object"}},
        "0 the widths, 1 the frame refused (the reason on standard error), 2 bad input "
        "(an unreadable file, a missing or wrong option)",
        {"zeltool widths frame.png --pixel-um 5.5",
         "zeltool widths frame.tif --pixel-um 5.5 --bits 12 --dark dark.tif --json"}};
    return syntax;
}

// A null text stands for an option not given and fails like an empty one. On failure value may
// already hold what strtod read, so callers use it only after true.
bool PositiveNumber(const std::string* text, double& value)
{
    if (!text || text->empty()) {
        return false;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old value would refuse a
    // good number. The end test refuses "5.5um", where reading stops at the u.
    errno = 0;
    value = std::strtod(text->c_str(), &end);
    return errno == 0 && end == text->c_str() + text->size() && std::isfinite(value) && value > 0;
}

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Called only for a result that is ok. Lengths are in µm, and the azimuth is turned from radians
// to degrees: π/4 prints as 45.00.
void PrintText(const std::string& path, const GreyImage& image, const ImageFrame& frame,
               const ImageWidthsResult& r, std::ostream& out)
{
    out << "frame        " << path << ": " << image.width << " x " << image.height << " pixels of "
        << Fixed(frame.pixelUm, 3) << " µm, full scale " << Fixed(frame.fullScale, 0) << "\n";
    out << "D4σ x        " << Fixed(r.diameterXUm, 2) << " µm\n";
    out << "D4σ y        " << Fixed(r.diameterYUm, 2) << " µm\n";
    out << "D4σ x'       " << Fixed(r.diameterPrincipalXUm, 2) << " µm (principal axis nearer x)\n";
    out << "D4σ y'       " << Fixed(r.diameterPrincipalYUm, 2) << " µm\n";
    out << "azimuth      " << Fixed(r.azimuthRad * 180.0 / std::numbers::pi, 2) << "°\n";
    out << "ellipticity  " << Fixed(r.ellipticity, 4) << "\n";
    out << "centroid     x " << Fixed(r.centroidXUm, 2) << " µm, y " << Fixed(r.centroidYUm, 2)
        << " µm\n";
    out << "background   " << Fixed(r.background, 2) << " (noise " << Fixed(r.noise, 2)
        << " per pixel), peak " << Fixed(r.peak, 1) << " above it\n";
    out << "area         " << r.area.cropWidth << " x " << r.area.cropHeight << " pixels from ("
        << r.area.left << ", " << r.area.top << "), " << r.iterations << " iterations\n";
}

} // namespace

int RunWidthsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     const GreyImageLoader& load)
{
    const CommandSyntax& syntax = WidthsSyntax();
    CommandLine line;
    std::string problem;
    if (!ParseCommandLine(args, syntax, line, problem)) {
        err << "zeltool widths: " << problem << " (zeltool widths --help lists the options)\n";
        return 2;
    }
    // Comes before the count of file names, so --help works without an image.
    if (line.help) {
        out << HelpText(syntax);
        return 0;
    }
    if (line.positional.size() != 1) {
        err << "zeltool widths: usage: " << syntax.usage << "\n";
        return 2;
    }
    double pixelUm = 0.0, pixelYUm = 0.0;
    if (!PositiveNumber(line.Value("--pixel-um"), pixelUm)) {
        err << "zeltool widths: --pixel-um needs the pixel pitch, a number of µm above 0\n";
        return 2;
    }
    // The option may be absent, so only a value that was given is checked; pixelYUm stays 0 when
    // there is none.
    if (line.Value("--pixel-y-um") && !PositiveNumber(line.Value("--pixel-y-um"), pixelYUm)) {
        err << "zeltool widths: --pixel-y-um needs a number of µm above 0\n";
        return 2;
    }
    int bits = 0;
    if (const std::string* text = line.Value("--bits")) {
        char* end = nullptr;
        const long value = std::strtol(text->c_str(), &end, 10);
        // strtol stops at the point of "12.5", which the end test catches. A number too large for
        // long comes back as the largest or smallest long and fails the range test, so errno is
        // not needed.
        if (text->empty() || end != text->c_str() + text->size() || value < 8 || value > 16) {
            err << "zeltool widths: --bits takes a whole number from 8 to 16\n";
            return 2;
        }
        bits = static_cast<int>(value);
    }
    const std::string& path = line.positional[0];
    GreyImage image, darkImage;
    std::string error;
    if (!load(path, image, error)) {
        err << "zeltool widths: " << path << ": " << error << "\n";
        return 2;
    }
    const std::string* darkPath = line.Value("--dark");
    if (darkPath && !load(*darkPath, darkImage, error)) {
        err << "zeltool widths: " << *darkPath << ": " << error << "\n";
        return 2;
    }
    // Waits for the load because the file's depth is known only now; --bits 12 passes for a 16-bit
    // file and fails for an 8-bit one. An absent option left bits at 0, which passes.
    if (bits > image.bits) {
        err << "zeltool widths: --bits " << bits << " is deeper than the file's " << image.bits
            << " bits\n";
        return 2;
    }
    ImageFrame frame;
    frame.width = image.width;
    frame.height = image.height;
    frame.pixelUm = pixelUm;
    frame.pixelYUm = pixelYUm;
    // A view, not a copy: image must stay alive and its pixels unresized until the widths are
    // computed. The same holds for darkImage below.
    frame.pixels = std::span<const std::uint16_t>(image.pixels);
    // A camera's 12 bits kept in a 16-bit file saturate at 4095, not 65535, so the given depth
    // goes before the file's.
    frame.fullScale = FullScaleOfBits(bits ? bits : image.bits);
    // The copy gives the dark frame the same pitch and full scale. Its own size replaces the
    // frame's, so that the size passed on matches its pixels.
    ImageFrame dark = frame;
    if (darkPath) {
        dark.width = darkImage.width;
        dark.height = darkImage.height;
        dark.pixels = std::span<const std::uint16_t>(darkImage.pixels);
    }
    const ImageWidthsResult r = IsoImageWidths(frame, darkPath ? &dark : nullptr);
    // A bad frame counts as bad input and ends with 2 before anything is printed; other refusals
    // go on to the output below and end with 1.
    if (r.refusalKind == ImageRefusal::badFrame) {
        err << "zeltool widths: " << r.refusal << "\n";
        return 2;
    }
    // JSON is written for a refused frame too, so its reader gets an object either way; the text
    // form appears only for an accepted one. The refusal then follows on err in both cases.
    if (line.Has("--json")) {
        out << ImageWidthsToJson(r) << "\n";
    } else if (r.ok) {
        PrintText(path, image, frame, r, out);
    }
    if (!r.ok) {
        err << "zeltool widths: " << path << ": refused: " << r.refusal << "\n";
        return 1;
    }
    return 0;
}

} // namespace zel
