#include "record/ImageWidths.h"

#include "record/JsonWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <vector>

namespace zel {

double ImageFrame::Pixel(std::size_t i) const
{
    return std::visit([i](const auto& span) { return static_cast<double>(span[i]); }, pixels);
}

const char* ImageRefusalName(ImageRefusal refusal)
{
    switch (refusal) {
    case ImageRefusal::none:
        return "none";
    case ImageRefusal::badFrame:
        return "bad frame";
    case ImageRefusal::saturated:
        return "saturated";
    case ImageRefusal::noBeam:
        return "no beam";
    case ImageRefusal::areaLeavesSensor:
        return "area leaves sensor";
    case ImageRefusal::tooFewPixels:
        return "too few pixels";
    case ImageRefusal::notSettled:
        return "not settled";
    case ImageRefusal::areaLeavesRegion:
        return "area leaves region";
    }
    return "unknown";
}

std::string ImageWidthsToJson(const ImageWidthsResult& r)
{
    const double degrees = 180.0 / std::numbers::pi;
    std::ostringstream text;
    JsonWriter json(text);
    json.BeginObject().Key("ok").Bool(r.ok).Key("refusal");
    if (r.ok) {
        json.Null();
    } else {
        json.String(r.refusal);
    }
    json.Key("refusal_kind").String(ImageRefusalName(r.refusalKind));
    json.Key("d4s_x_um").Number(r.diameterXUm).Key("d4s_y_um").Number(r.diameterYUm);
    json.Key("d4s_principal_x_um").Number(r.diameterPrincipalXUm);
    json.Key("d4s_principal_y_um").Number(r.diameterPrincipalYUm);
    json.Key("azimuth_deg").Number(r.azimuthRad * degrees);
    json.Key("ellipticity").Number(r.ellipticity);
    json.Key("centroid_x_um").Number(r.centroidXUm).Key("centroid_y_um").Number(r.centroidYUm);
    json.Key("background").Number(r.background).Key("noise").Number(r.noise);
    json.Key("peak").Number(r.peak).Key("pixels_covered").Number(r.pixelsCovered);
    json.Key("iterations").Integer(r.iterations);
    const IntegrationArea& a = r.area;
    json.Key("area").BeginObject();
    json.Key("centre_x_px").Number(a.centreXPx).Key("centre_y_px").Number(a.centreYPx);
    json.Key("half_length_x_px").Number(a.halfLengthXPx);
    json.Key("half_length_y_px").Number(a.halfLengthYPx);
    json.Key("azimuth_deg").Number(a.azimuthRad * degrees);
    json.Key("left").Integer(a.left).Key("top").Integer(a.top);
    json.Key("width").Integer(a.cropWidth).Key("height").Integer(a.cropHeight);
    json.Key("on_sensor").Bool(a.onSensor);
    json.EndObject().EndObject();
    return text.str();
}

namespace {

// The peak must stand this many noise deviations above the background to be a beam.
constexpr double kBeamAboveNoise = 5.0;
// The first estimate takes the pixels above this fraction of the peak.
constexpr double kFirstEstimateLevel = 0.1;
constexpr double kCircularFrom = 0.87;

std::size_t FrameCount(const ImageFrame& f)
{
    return std::visit([](const auto& span) { return span.size(); }, f.pixels);
}

struct Box {
    int x0, y0, x1, y1; // [x0, x1) × [y0, y1)
};

// The four corner patches, each a tenth of the width and height (at least 2 × 2 pixels).
std::array<Box, 4> CornerPatches(int w, int h)
{
    const int cw = std::max(2, w / 10), ch = std::max(2, h / 10);
    return {{{0, 0, cw, ch}, {w - cw, 0, w, ch}, {0, h - ch, cw, h}, {w - cw, h - ch, w, h}}};
}

// The beam as the moments give it: centroid, second moments and what follows from them.
struct Estimate {
    double cx = 0.0, cy = 0.0;              // µm
    double sxx = 0.0, syy = 0.0, sxy = 0.0; // µm²
    double dPx = 0.0, dPy = 0.0;            // principal diameters (x' nearer x)
    double dX = 0.0, dY = 0.0;
    double azimuth = 0.0;
};

// ISO 11146-1's principal diameters and azimuth from the second moments; false when they do
// not describe a beam (a moment not positive).
bool Principal(Estimate& e)
{
    if (!(e.sxx > 0.0) || !(e.syy > 0.0)) {
        return false;
    }
    const double sum = e.sxx + e.syy, diff = e.sxx - e.syy;
    const double root = std::sqrt(diff * diff + 4.0 * e.sxy * e.sxy);
    // γ = sgn(σx² − σy²); with equal moments the axis at +45° (or −45°) is x', the larger one.
    const double gamma = diff != 0.0 ? (diff > 0.0 ? 1.0 : -1.0) : 1.0;
    const double major = sum + gamma * root, minor = sum - gamma * root;
    if (!(std::min(major, minor) > 0.0)) {
        return false;
    }
    e.dPx = 2.0 * std::numbers::sqrt2 * std::sqrt(major);
    e.dPy = 2.0 * std::numbers::sqrt2 * std::sqrt(minor);
    e.dX = 4.0 * std::sqrt(e.sxx);
    e.dY = 4.0 * std::sqrt(e.syy);
    if (diff != 0.0) {
        e.azimuth = 0.5 * std::atan(2.0 * e.sxy / diff);
    } else {
        e.azimuth =
            e.sxy > 0.0 ? std::numbers::pi / 4 : (e.sxy < 0.0 ? -std::numbers::pi / 4 : 0.0);
        if (e.azimuth < 0.0) {
            // x' at −45° is the smaller axis: turn to the larger at +45°, keeping (−π/4, π/4].
            e.azimuth = std::numbers::pi / 4;
            std::swap(e.dPx, e.dPy);
        }
    }
    return true;
}

struct Area {
    double cx, cy, cosA, sinA, halfU, halfV; // µm
};

// The integration area of an estimate. Noise moves each estimate a little, and an area that
// followed every such step would trade pixels at its edges with each round and never settle;
// so the area stands on a grid (centre in half pixels, sides in whole pixels, rounded up, turn
// in whole degrees), and a round beam (ellipticity from 0.87, where ISO 11146 calls it
// circular), whose azimuth the noise alone decides, keeps its area along the sensor's axes.
Area AreaOf(const Estimate& e, double px, double py)
{
    const double ellipticity = std::min(e.dPx, e.dPy) / std::max(e.dPx, e.dPy);
    double turn = 0.0, halfU = 1.5 * e.dX, halfV = 1.5 * e.dY;
    if (ellipticity < kCircularFrom) {
        const double degree = std::numbers::pi / 180.0;
        turn = std::round(e.azimuth / degree) * degree;
        halfU = 1.5 * e.dPx;
        halfV = 1.5 * e.dPy;
    }
    const double pitch = std::min(px, py);
    return {std::round(2.0 * e.cx / px) * 0.5 * px,
            std::round(2.0 * e.cy / py) * 0.5 * py,
            std::cos(turn),
            std::sin(turn),
            std::ceil(halfU / pitch) * pitch,
            std::ceil(halfV / pitch) * pitch};
}

bool Inside(const Area& a, double x, double y)
{
    const double dx = x - a.cx, dy = y - a.cy;
    const double u = dx * a.cosA + dy * a.sinA, v = -dx * a.sinA + dy * a.cosA;
    return std::fabs(u) <= a.halfU && std::fabs(v) <= a.halfV;
}

// The area's extent in pixel coordinates (not clipped).
void AreaExtent(const Area& a, double px, double py, double& x0, double& x1, double& y0, double& y1)
{
    const double ex = std::fabs(a.halfU * a.cosA) + std::fabs(a.halfV * a.sinA);
    const double ey = std::fabs(a.halfU * a.sinA) + std::fabs(a.halfV * a.cosA);
    x0 = (a.cx - ex) / px;
    x1 = (a.cx + ex) / px;
    y0 = (a.cy - ey) / py;
    y1 = (a.cy + ey) / py;
}

Box ClippedBox(const Area& a, double px, double py, int w, int h)
{
    double x0, x1, y0, y1;
    AreaExtent(a, px, py, x0, x1, y0, y1);
    const auto lo = [](double v, int n) {
        return static_cast<int>(std::clamp(std::ceil(v), 0.0, static_cast<double>(n)));
    };
    const auto hi = [](double v, int n) {
        return static_cast<int>(std::clamp(std::floor(v) + 1.0, 0.0, static_cast<double>(n)));
    };
    return {lo(x0, w), lo(y0, h), hi(x1, w), hi(y1, h)};
}

// What a round of the iteration saw: its pixel set (by a fingerprint), the background it took
// and its estimate.
struct Round {
    std::uint64_t count = 0, indexSum = 0, indexSquares = 0;
    double background = 0.0, noise = 0.0;
    Estimate estimate;
    bool Same(const Round& o) const
    {
        return count == o.count && indexSum == o.indexSum && indexSquares == o.indexSquares;
    }
};

// The values of a frame with the sums over all of it, so that those outside an area follow
// from those inside.
struct Values {
    std::vector<double> v;
    double sum = 0.0, squares = 0.0;
    int w = 0, h = 0;
    double px = 0.0, py = 0.0;
};

// Pixels outside the integration area that the background needs before it is taken there.
std::size_t MinOutside(const Values& f)
{
    return std::max<std::size_t>(64, f.v.size() / 25);
}

// The moments over the pixels inside `a`, less `background`, or, when `fromOutside`, less the
// mean of the pixels outside `a` (when there are enough of them); false when they hold no beam.
bool MomentsIn(const Values& f, const Area& a, double background, bool fromOutside, Round& round)
{
    const Box box = ClippedBox(a, f.px, f.py, f.w, f.h);
    // Sums of the values and of the geometry about the area's centre, so that a background
    // found afterwards is taken off exactly.
    double s = 0.0, s1x = 0.0, s1y = 0.0, s2x = 0.0, s2y = 0.0, s2xy = 0.0, squares = 0.0;
    double g1x = 0.0, g1y = 0.0, g2x = 0.0, g2y = 0.0, g2xy = 0.0;
    for (int j = box.y0; j < box.y1; ++j) {
        const double y = j * f.py, dy = y - a.cy;
        for (int i = box.x0; i < box.x1; ++i) {
            const double x = i * f.px;
            if (!Inside(a, x, y)) {
                continue;
            }
            const std::uint64_t index = static_cast<std::uint64_t>(j) * f.w + i;
            ++round.count;
            round.indexSum += index;
            round.indexSquares += index * index;
            const double v = f.v[index], dx = x - a.cx;
            s += v;
            squares += v * v;
            s1x += v * dx;
            s1y += v * dy;
            s2x += v * dx * dx;
            s2y += v * dy * dy;
            s2xy += v * dx * dy;
            g1x += dx;
            g1y += dy;
            g2x += dx * dx;
            g2y += dy * dy;
            g2xy += dx * dy;
        }
    }
    const std::size_t outside = f.v.size() - round.count;
    round.background = background;
    if (fromOutside && outside >= MinOutside(f)) {
        const double mean = (f.sum - s) / static_cast<double>(outside);
        round.background = mean;
        round.noise = std::sqrt(
            std::max(0.0, (f.squares - squares) / static_cast<double>(outside) - mean * mean));
    }
    const double b = round.background, n = static_cast<double>(round.count);
    s -= b * n;
    if (!(s > 0.0)) {
        return false;
    }
    s1x -= b * g1x;
    s1y -= b * g1y;
    s2x -= b * g2x;
    s2y -= b * g2y;
    s2xy -= b * g2xy;
    Estimate& e = round.estimate;
    const double mx = s1x / s, my = s1y / s;
    e.cx = a.cx + mx;
    e.cy = a.cy + my;
    e.sxx = s2x / s - mx * mx;
    e.syy = s2y / s - my * my;
    e.sxy = s2xy / s - mx * my;
    return Principal(e);
}

bool Settled(const Estimate& a, const Estimate& b)
{
    const auto close = [](double p, double q, double scale) {
        return std::fabs(p - q) <= kImageTolerance * scale;
    };
    const double bigA = std::max(a.dPx, a.dPy), smallA = std::min(a.dPx, a.dPy);
    const double bigB = std::max(b.dPx, b.dPy), smallB = std::min(b.dPx, b.dPy);
    return close(a.cx, b.cx, b.dX) && close(a.cy, b.cy, b.dY) && close(a.dX, b.dX, b.dX) &&
           close(a.dY, b.dY, b.dY) && close(bigA, bigB, bigB) && close(smallA, smallB, smallB);
}

ImageWidthsResult Refuse(ImageWidthsResult r, ImageRefusal kind, std::string why)
{
    r.ok = false;
    r.refusalKind = kind;
    r.refusal = std::move(why);
    return r;
}

// Where a frame stands on its sensor, in pixels.
struct Placement {
    int left, top, sensorWidth, sensorHeight;
};

void Fill(ImageWidthsResult& r, const Estimate& e, const Area& a, double px, double py, int w,
          int h, const Placement& at)
{
    r.diameterPrincipalXUm = e.dPx;
    r.diameterPrincipalYUm = e.dPy;
    r.diameterXUm = e.dX;
    r.diameterYUm = e.dY;
    r.azimuthRad = e.azimuth;
    r.ellipticity = std::min(e.dPx, e.dPy) / std::max(e.dPx, e.dPy);
    r.centroidXUm = e.cx + at.left * px;
    r.centroidYUm = e.cy + at.top * py;
    r.sigma2X = e.sxx;
    r.sigma2Y = e.syy;
    r.sigmaXY = e.sxy;
    r.pixelsCovered = std::numbers::pi / 4.0 * e.dPx * e.dPy / (px * py);
    IntegrationArea& ia = r.area;
    ia.centreXPx = a.cx / px + at.left;
    ia.centreYPx = a.cy / py + at.top;
    ia.halfLengthXPx = a.halfU / px;
    ia.halfLengthYPx = a.halfV / py;
    ia.azimuthRad = std::atan2(a.sinA, a.cosA);
    const Box box = ClippedBox(a, px, py, w, h);
    ia.left = box.x0 + at.left;
    ia.top = box.y0 + at.top;
    ia.cropWidth = std::max(0, box.x1 - box.x0);
    ia.cropHeight = std::max(0, box.y1 - box.y0);
    double x0, x1, y0, y1;
    AreaExtent(a, px, py, x0, x1, y0, y1);
    // The sensor (and a frame) reaches half a pixel beyond the outer pixels' centres.
    ia.insideFrame = x0 >= -0.5 && y0 >= -0.5 && x1 <= w - 0.5 && y1 <= h - 0.5;
    x0 += at.left;
    x1 += at.left;
    y0 += at.top;
    y1 += at.top;
    ia.onSensor =
        x0 >= -0.5 && y0 >= -0.5 && x1 <= at.sensorWidth - 0.5 && y1 <= at.sensorHeight - 0.5;
}

} // namespace

ImageWidthsResult IsoImageWidths(const ImageFrame& frame, const ImageFrame* dark)
{
    ImageWidthsResult r;
    const int w = frame.width, h = frame.height;
    const double px = frame.pixelUm, py = frame.pixelYUm > 0.0 ? frame.pixelYUm : frame.pixelUm;
    if (w < 8 || h < 8 || !(px > 0.0) || !std::isfinite(px) || !std::isfinite(py) ||
        FrameCount(frame) != frame.Count()) {
        return Refuse(r, ImageRefusal::badFrame,
                      "the frame's size, pixel pitch or pixel count is not usable");
    }
    const Placement at{frame.left, frame.top, frame.sensorWidth > 0 ? frame.sensorWidth : w,
                       frame.sensorHeight > 0 ? frame.sensorHeight : h};
    if (at.left < 0 || at.top < 0 || at.left > at.sensorWidth - w || at.top > at.sensorHeight - h) {
        return Refuse(r, ImageRefusal::badFrame, "the frame does not lie on its sensor");
    }
    if (dark && (dark->width != w || dark->height != h || FrameCount(*dark) != dark->Count())) {
        return Refuse(r, ImageRefusal::badFrame, "the dark frame's size is not the image's");
    }
    const std::size_t n = frame.Count();
    Values f;
    f.v.resize(n);
    f.w = w;
    f.h = h;
    f.px = px;
    f.py = py;
    std::size_t saturated = 0;
    for (std::size_t i = 0; i < n; ++i) {
        f.v[i] = frame.Pixel(i);
        if (!std::isfinite(f.v[i])) {
            return Refuse(r, ImageRefusal::badFrame, "a pixel is not a number");
        }
        if (frame.fullScale > 0.0 && f.v[i] >= frame.fullScale) {
            ++saturated;
        }
    }
    if (saturated > 0) {
        char text[96];
        std::snprintf(text, sizeof text, "the frame is saturated (%zu pixel%s at full scale)",
                      saturated, saturated == 1 ? "" : "s");
        return Refuse(r, ImageRefusal::saturated, text);
    }

    // The background: the dark frame pixel by pixel, or first the corners' mean, then in each
    // round the mean of all the pixels outside the integration area (of which the corners are a
    // few). The noise first from the corners of what is left, then from outside the area.
    if (dark) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = dark->Pixel(i);
            if (!std::isfinite(d)) {
                return Refuse(r, ImageRefusal::badFrame,
                              "a pixel of the dark frame is not a number");
            }
            f.v[i] -= d;
            sum += d;
        }
        r.background = sum / static_cast<double>(n);
    }
    double background = 0.0;
    {
        double sum = 0.0, squares = 0.0;
        std::size_t count = 0;
        for (const Box& b : CornerPatches(w, h)) {
            for (int j = b.y0; j < b.y1; ++j) {
                for (int i = b.x0; i < b.x1; ++i) {
                    const double v = f.v[static_cast<std::size_t>(j) * w + i];
                    sum += v;
                    squares += v * v;
                    ++count;
                }
            }
        }
        const double mean = sum / static_cast<double>(count);
        r.noise = std::sqrt(std::max(0.0, squares / static_cast<double>(count) - mean * mean));
        if (!dark) {
            background = mean;
            r.background = mean;
        }
    }
    for (const double v : f.v) {
        f.sum += v;
        f.squares += v * v;
    }
    r.peak = *std::max_element(f.v.begin(), f.v.end()) - background;
    if (!(r.peak > kBeamAboveNoise * r.noise) || !(r.peak > 0.0)) {
        return Refuse(r, ImageRefusal::noBeam, "the frame holds no beam above its background");
    }

    // The first estimate from the pixels above a tenth of the peak: over the whole frame the
    // noise would swamp the second moments.
    Estimate first;
    {
        const double level = kFirstEstimateLevel * r.peak;
        double s = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                const double v = f.v[static_cast<std::size_t>(j) * w + i] - background;
                if (v < level) {
                    continue;
                }
                const double x = i * px, y = j * py;
                s += v;
                sx += v * x;
                sy += v * y;
                sxx += v * x * x;
                syy += v * y * y;
                sxy += v * x * y;
            }
        }
        first.cx = sx / s;
        first.cy = sy / s;
        // At least a pixel's variance, so that a single bright pixel still opens an area.
        first.sxx = std::max(sxx / s - first.cx * first.cx, px * px);
        first.syy = std::max(syy / s - first.cy * first.cy, py * py);
        first.sxy = sxy / s - first.cx * first.cy;
        if (!Principal(first)) {
            first.sxy = 0.0;
            Principal(first);
        }
    }

    // The iteration maps an area to the next, so it ends in a fixed area or, with noise, in a
    // cycle of a few areas whose edges swap pixels; a cycle's results are averaged.
    std::vector<Round> rounds;
    Estimate current = first;
    const auto leaves = [&r] {
        if (!r.area.onSensor) {
            return Refuse(r, ImageRefusal::areaLeavesSensor,
                          "the integration area (three diameters about the centroid) reaches "
                          "beyond the sensor");
        }
        return Refuse(r, ImageRefusal::areaLeavesRegion,
                      "the integration area (three diameters about the centroid) reaches beyond "
                      "the camera's region of the sensor");
    };
    for (int iteration = 1; iteration <= kMaxImageIterations; ++iteration) {
        r.iterations = iteration;
        const Area area = AreaOf(current, px, py);
        Round round;
        if (!MomentsIn(f, area, background, !dark, round)) {
            Fill(r, current, area, px, py, w, h, at);
            return Refuse(r, ImageRefusal::noBeam,
                          "the frame holds no beam above its background (the moments in the "
                          "integration area are not positive)");
        }
        // The rounds [cycleStart, cycleEnd) are the settled ones: a pixel set met before repeats
        // its results from there on; a round that changed nothing ends it by itself.
        std::size_t cycleStart = rounds.size(), cycleEnd = rounds.size();
        for (std::size_t k = 0; k < rounds.size(); ++k) {
            if (rounds[k].Same(round)) {
                cycleStart = k;
                break;
            }
        }
        const bool still = !rounds.empty() && Settled(rounds.back().estimate, round.estimate);
        rounds.push_back(round);
        if (still) {
            cycleStart = rounds.size() - 1;
            cycleEnd = rounds.size();
        }
        if (cycleStart < cycleEnd) {
            Estimate settled;
            const double count = static_cast<double>(cycleEnd - cycleStart);
            double b = 0.0, noise = 0.0;
            for (std::size_t k = cycleStart; k < cycleEnd; ++k) {
                const Estimate& e = rounds[k].estimate;
                settled.cx += e.cx / count;
                settled.cy += e.cy / count;
                settled.sxx += e.sxx / count;
                settled.syy += e.syy / count;
                settled.sxy += e.sxy / count;
                b += rounds[k].background / count;
                noise += rounds[k].noise / count;
            }
            Principal(settled);
            if (!dark) {
                r.background = b;
            }
            if (noise > 0.0) {
                r.noise = noise;
            }
            Fill(r, settled, AreaOf(settled, px, py), px, py, w, h, at);
            if (!r.area.onSensor || !r.area.insideFrame) {
                return leaves();
            }
            const double across = std::min(settled.dPx, settled.dPy) / std::sqrt(px * py);
            if (across < kMinBeamPixelsAcross) {
                char text[128];
                std::snprintf(text, sizeof text,
                              "the beam covers only %.0f pixels (%.1f across its narrow axis, at "
                              "least %.0f needed)",
                              r.pixelsCovered, across, kMinBeamPixelsAcross);
                return Refuse(r, ImageRefusal::tooFewPixels, text);
            }
            r.ok = true;
            return r;
        }
        current = round.estimate;
    }
    Fill(r, current, AreaOf(current, px, py), px, py, w, h, at);
    if (!r.area.onSensor || !r.area.insideFrame) {
        return leaves();
    }
    char text[96];
    std::snprintf(text, sizeof text, "the widths do not settle within %d iterations",
                  kMaxImageIterations);
    return Refuse(r, ImageRefusal::notSettled, text);
}

} // namespace zel
