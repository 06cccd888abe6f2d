#pragma once
// The ISO 11146-1/-3 widths of one camera frame: the beam's diameters (D4σ) along its principal
// axes and along the sensor's x and y, its azimuth, ellipticity and centroid, from the image's
// first and second moments. The background and its noise come from a dark frame or from the
// image itself (its corners first, then all that lies outside the integration area); values
// that fall below zero after subtracting it are kept. The moments
// are taken inside an integration area of three times the diameters, a rectangle about the
// centroid aligned with the principal axes, and the area follows the results until the centroid
// and the diameters change by less than 0.01 %, at most 20 times. Plain C++.
//
// Coordinates: x along a row (column index), y down the rows (row index), both in µm from the
// centre of the sensor's pixel (0, 0). The azimuth turns from +x towards +y. A frame may be a
// region of the sensor (a camera's region of interest): the results stand in the sensor's
// coordinates all the same, the window verdict is judged against the whole sensor, and an
// integration area that leaves the region is refused, since the frame does not hold it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace zel {

// One frame's pixels, row-major, `width` × `height`, as the camera's counts or as numbers.
struct ImageFrame {
    int width = 0;
    int height = 0;
    double pixelUm = 0.0;  // the pixel pitch along x (µm)
    double pixelYUm = 0.0; // along y; 0: the same as along x
    // Where the frame's first pixel stands on the sensor, and the sensor's size in pixels; a
    // sensor of 0 × 0 means the frame is the whole sensor.
    int left = 0;
    int top = 0;
    int sensorWidth = 0;
    int sensorHeight = 0;
    std::variant<std::span<const std::uint16_t>, std::span<const double>> pixels;
    // The value a pixel reads when it saturates (2^bits − 1 for a camera's counts); a frame with
    // any pixel at or above it is refused. 0: no saturation is known.
    double fullScale = 0.0;

    std::size_t Count() const { return static_cast<std::size_t>(width) * height; }
    double Pixel(std::size_t i) const;
};

// The full scale of `bits`-deep counts: 2^bits − 1.
constexpr double FullScaleOfBits(int bits)
{
    return static_cast<double>((1u << bits) - 1u);
}

enum class ImageRefusal {
    none,
    badFrame,         // sizes, pitch, pixel count or the dark frame's size do not fit
    saturated,        // a pixel reaches the full scale
    noBeam,           // nothing above the background
    areaLeavesSensor, // the integration area reaches beyond the sensor
    tooFewPixels,     // the beam covers too few pixels
    notSettled,       // the iteration does not settle within 20 rounds
    areaLeavesRegion, // on the sensor, but beyond the region the frame holds
};

// The integration area: a rectangle of three times the diameters about the centroid, its sides
// along the principal axes, or along the sensor's for a round beam (ellipticity from 0.87), in
// pixels. It stands on a grid (centre in half pixels, sides in whole ones, turn in degrees) so
// that the noise of one round does not move it in the next.
struct IntegrationArea {
    double centreXPx = 0.0;
    double centreYPx = 0.0;
    double halfLengthXPx = 0.0; // along the area's own first side (its turn from x)
    double halfLengthYPx = 0.0;
    double azimuthRad = 0.0; // the area's turn: the beam's azimuth, or 0 for a round beam
    // The smallest rectangle of whole pixels holding it, clipped to the frame, in the sensor's
    // pixels: the crop to keep.
    int left = 0;
    int top = 0;
    int cropWidth = 0;
    int cropHeight = 0;
    // The whole area lies on the sensor (the window verdict of the camera).
    bool onSensor = false;
    // The whole area lies within the frame (the same as onSensor for a frame of the sensor).
    bool insideFrame = false;
};

struct ImageWidthsResult {
    bool ok = false;
    ImageRefusal refusalKind = ImageRefusal::none;
    // Why there are no widths, in words: "the frame is saturated (12 pixels at full scale)",
    // "the beam covers only 38 pixels (6.1 across its narrow axis, at least 10 needed)", ...
    std::string refusal;

    // The results, µm and radians; filled as far as they were computed, also when refused.
    double diameterPrincipalXUm = 0.0; // D4σ along x', the principal axis nearer to x
    double diameterPrincipalYUm = 0.0; // along y'
    double diameterXUm = 0.0;          // D4σ along the sensor's x (4 σx)
    double diameterYUm = 0.0;          // along y
    double azimuthRad = 0.0;           // from x to x', in (−π/4, π/4]
    double ellipticity = 0.0;          // the smaller principal diameter over the larger, ≤ 1
    double centroidXUm = 0.0;
    double centroidYUm = 0.0;
    // Second moments (µm²) about the centroid.
    double sigma2X = 0.0;
    double sigma2Y = 0.0;
    double sigmaXY = 0.0;

    double background = 0.0;    // the mean level subtracted (the dark frame's mean, or the image's)
    double noise = 0.0;         // the standard deviation per pixel of what is left outside the beam
    double peak = 0.0;          // the highest value after subtracting the background
    double pixelsCovered = 0.0; // pixels within the D4σ ellipse
    IntegrationArea area;
    int iterations = 0;
};

// The least diameter of the beam, in pixels along its narrow axis, that the widths accept.
inline constexpr double kMinBeamPixelsAcross = 10.0;
inline constexpr int kMaxImageIterations = 20;
inline constexpr double kImageTolerance = 1e-4; // relative change that ends the iteration

// `dark`, when given, is a frame of the same size taken without the beam: it is subtracted pixel
// by pixel. Without it the background is first the mean of the image's four corners (each a
// tenth of the width and of the height), then in each round the mean of the pixels outside the
// integration area, when they are at least a 25th of the frame.
ImageWidthsResult IsoImageWidths(const ImageFrame& frame, const ImageFrame* dark = nullptr);

// Short names: "saturated", "no beam", "area leaves sensor", ...
const char* ImageRefusalName(ImageRefusal refusal);

// The result as one JSON object, one line: {"ok":…,"refusal":…,"refusal_kind":…,
// "d4s_x_um":…,"d4s_y_um":…,"d4s_principal_x_um":…,"d4s_principal_y_um":…,"azimuth_deg":…,
// "ellipticity":…,"centroid_x_um":…,"centroid_y_um":…,"background":…,"noise":…,"peak":…,
// "pixels_covered":…,"iterations":n,"area":{"centre_x_px":…,"centre_y_px":…,
// "half_length_x_px":…,"half_length_y_px":…,"azimuth_deg":…,"left":n,"top":n,"width":n,
// "height":n,"on_sensor":…}}. refusal is null for a frame that gives its widths.
std::string ImageWidthsToJson(const ImageWidthsResult& result);

} // namespace zel
