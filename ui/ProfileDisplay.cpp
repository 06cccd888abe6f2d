/*
 * Draws the beam profiles and the alignment target, each area between its own BeginSurface and
 * EndSurface. DrawProfiles decides from the mode and the flags whether there is anything to show,
 * blanks the scale strips and leaves each axis to DrawAxisProfile, which maps sample index and
 * amplitude onto the area. DrawAlignmentTarget works in coordinates centred on the area and scaled
 * to the aperture. The two digests hash the document values these pictures depend on, so a value
 * newly used in a drawing must be added to its digest as well. Nothing is remembered between
 * calls.
 */
#include "ui/ProfileDisplay.h"

#include "record/DocumentData.h"
#include "resources/FormControlIds.h"
#include "resources/FormTemplate.h"
#include "ui/PictureDigest.h"
#include "ui/TextFormat.h"
#include "ui/WidthPlot.h"

#include <algorithm>
#include <utility>

namespace zel {

using namespace form;

namespace {

constexpr int kSmallFullScale = 4095;
constexpr int kLargeFullScale = 65535;

void Fill(Canvas& canvas, int id, Colour colour)
{
    const Size size = canvas.AreaSize(id);
    canvas.BeginSurface(id, size);
    canvas.FillRect(Rect{0, 0, size.cx, size.cy}, colour);
    canvas.EndSurface();
}

void DrawAxisProfile(Canvas& canvas, const DocumentData& doc, int axis, int area, bool waistLabel)
{
    const auto a = static_cast<std::uint16_t>(axis);
    const float* data = doc.GetProfileAmplitude(a);
    const std::int32_t count = doc.GetProfileCount(a);
    // At least 1, because n becomes the width of the mapping and an extent of 0 cannot be scaled.
    const std::int32_t n = count > 0 ? count : 1;

    const Size size = canvas.AreaSize(area);
    canvas.BeginSurface(area, size);
    // Filled in pixels, so this has to precede SetMapping.
    canvas.FillRect(Rect{0, 0, size.cx, size.cy}, kBlack);

    const int full = data != nullptr ? ProfileFullScale(data, n) : kSmallFullScale;
    // The origin is the bottom left corner and the negative height turns the y axis upwards. With
    // n = 500, full = 4095 and an area of 250 by 100 pixels, sample 250 at amplitude 4095 lands at
    // x = 125, y = 0, the top edge.
    Mapping m;
    m.windowOrg = Point{0, 0};
    m.windowExt = Size{n, full};
    m.viewportOrg = Point{0, size.cy};
    m.viewportExt = Size{size.cx, -size.cy};
    canvas.SetMapping(m);

    canvas.SelectFont(ProfileLabelFont());
    canvas.SetTextColour(kProfileColour);
    canvas.SetBackgroundMode(BackgroundMode::Opaque);
    canvas.SetBackgroundColour(kBlack);

    // The width shown depends on the case: the display width with the waist label, the first entry
    // of the axis's width list in the ISO mode (0 when the list is empty), and the display width
    // otherwise.
    float width = 0.0f;
    if (waistLabel) {
        canvas.SetTextAlign(TA_RIGHT | TA_TOP);
        canvas.TextOut(n / 2, full, "Waist");
        width = doc.GetDisplayWidth(a);
    } else if (doc.m_params.m_wMode == kModeIso) {
        const std::vector<float>& widths = doc.m_params.m_lstWidth[axis];
        width = widths.empty() ? 0.0f : widths.front();
    } else {
        width = doc.GetDisplayWidth(a);
    }
    canvas.SetTextAlign(TA_LEFT | TA_TOP);
    canvas.TextOut(0, full, ProfileWidthLabel(width));

    if (data != nullptr) {
        // The lift keeps a zero signal visible above the bottom edge: 4095 / 20 gives 204, 65535 /
        // 20 gives 3276. The gain for pulsed beams is applied after the full scale was chosen from
        // the raw samples, so a raw 100 is drawn at 10 * 100 + 204 = 1204.
        const float lift = static_cast<float>(full / 20);
        const float gain = doc.m_params.m_bPulsed != 0 ? 10.0f : 1.0f;
        canvas.SelectPen(Pen{kProfileColour, 0, PenStyle::Solid});
        canvas.MoveTo(0, PlotCoordinate(gain * data[0] + lift));
        for (std::int32_t k = 0; k < n; ++k) {
            canvas.LineTo(k, PlotCoordinate(gain * data[k] + lift));
        }
    }
    // Back to pixels, which the next picture's FillRect relies on.
    canvas.ResetMapping();
    canvas.EndSurface();
}

using Digest = PictureDigest;

} // namespace

// Both width sources go in whatever the mode, so a width that is not on show can cause a needless
// redraw but not a stale picture. Values are hashed by their bytes, so even 0.0 and -0.0 count as
// different.
std::uint64_t ProfilesDigest(const DocumentData& doc, bool measuring, bool plotValid)
{
    Digest digest;
    digest.Add(doc.m_params.m_wMode);
    digest.Add(doc.m_params.m_bPulsed);
    digest.Add(measuring);
    digest.Add(plotValid);
    for (std::uint16_t axis = 0; axis < 2; ++axis) {
        const std::int32_t count = doc.GetProfileCount(axis);
        digest.Add(count);
        digest.Add(doc.GetDisplayWidth(axis));
        const std::vector<float>& widths = doc.m_params.m_lstWidth[axis];
        digest.Add(widths.empty() ? 0.0f : widths.front());
        if (const float* data = doc.GetProfileAmplitude(axis); data != nullptr && count > 0) {
            digest.Add(data, static_cast<std::size_t>(count));
        }
    }
    return digest.Value();
}

std::uint64_t TargetDigest(const DocumentData& doc, int apertureIndex)
{
    Digest digest;
    digest.Add(apertureIndex);
    for (int axis = 0; axis < 2; ++axis) {
        // Only the difference is hashed because only the difference places the cross: reference 5
        // with centroid 3 gives the same picture as 4 with 2.
        digest.Add(doc.m_params.m_fCentroidZero[axis] - doc.m_fCurrentCentroid[axis]);
    }
    return digest.Value();
}

int ProfileFullScale(const float* samples, std::int32_t count)
{
    if (samples == nullptr) {
        return kSmallFullScale;
    }
    // Starting at 0 means that negative samples or a count of 0 give the small scale.
    float peak = 0.0f;
    for (std::int32_t k = 0; k < count; ++k) {
        peak = std::max(peak, samples[k]);
    }
    return peak >= 4095.0f ? kLargeFullScale : kSmallFullScale;
}

std::string ProfileWidthLabel(float width)
{
    // The micro sign is spelled as its two UTF-8 bytes, so the result does not depend on the
    // encoding of the source.
    return FormatText("%.2f %sm", static_cast<double>(width), "\xC2\xB5");
}

void DrawProfiles(ControlModel& model, Canvas& canvas, const DocumentData& doc, bool measuring,
                  bool plotValid, bool waistLabel)
{
    // Set before the early returns, so the title is right even when the areas stay black.
    model.SetText(kDisplayTitle, "Measured Beam Profiles");
    // While measuring, no case returns early. Otherwise ClearDisplays runs first, and each return
    // leaves the areas as it drew them.
    switch (doc.m_params.m_wMode) {
    case 2:
        if (!measuring) {
            ClearDisplays(canvas);
            if (!plotValid) {
                return;
            }
            if (waistLabel && (doc.GetDisplayWidth(0) <= 0.0f || doc.GetDisplayWidth(1) <= 0.0f)) {
                return;
            }
        }
        break;
    case 3:
        if (!measuring) {
            ClearDisplays(canvas);
            return;
        }
        break;
    default:
        break;
    }
    const Colour face = canvas.ButtonFaceColour();
    for (int id : {kScaleBelowX, kScaleBelowY, kScaleRightOfX, kScaleRightOfY}) {
        Fill(canvas, id, face);
    }
    DrawAxisProfile(canvas, doc, 0, kDisplayX, waistLabel);
    DrawAxisProfile(canvas, doc, 1, kDisplayY, waistLabel);
}

// Takes no document, so no earlier profile or width can appear. The texts are placed in pixels,
// centred across the area with their top at half height.
void DrawProfilerNotConnected(ControlModel& model, Canvas& canvas)
{
    model.SetText(kDisplayTitle, "Measured Beam Profiles");
    const Colour face = canvas.ButtonFaceColour();
    for (int id : {kScaleBelowX, kScaleBelowY, kScaleRightOfX, kScaleRightOfY}) {
        Fill(canvas, id, face);
    }
    const std::pair<int, const char*> texts[] = {{kDisplayX, kProfilerNotConnectedText},
                                                 {kDisplayY, kProfilerReconnectText}};
    for (const auto& [area, text] : texts) {
        const Size size = canvas.AreaSize(area);
        canvas.BeginSurface(area, size);
        canvas.FillRect(Rect{0, 0, size.cx, size.cy}, kBlack);
        canvas.SelectFont(ProfileLabelFont());
        canvas.SetTextColour(kProfileColour);
        canvas.SetBackgroundMode(BackgroundMode::Opaque);
        canvas.SetBackgroundColour(kBlack);
        canvas.SetTextAlign(TA_CENTER | TA_TOP);
        canvas.TextOut(size.cx / 2, size.cy / 2, text);
        canvas.EndSurface();
    }
}

void DrawAlignmentTarget(Canvas& canvas, const DocumentData& doc, int apertureIndex)
{
    // Index 2 gives d = 800, r = 400 and t = 100: strips from -400 to 400 in steps of 100. An
    // index outside the table takes its nearest end.
    const int d = kApertureDiameters[std::clamp(apertureIndex, 0, kApertureCount - 1)];
    const int r = d / 2;
    const int t = d / 8;
    DrawAxisStrip(canvas, kTargetHorizontalScale, true, static_cast<std::int16_t>(-r),
                  static_cast<std::int16_t>(r), static_cast<std::int16_t>(t));
    DrawAxisStrip(canvas, kTargetVerticalScale, false, static_cast<std::int16_t>(r),
                  static_cast<std::int16_t>(-r), static_cast<std::int16_t>(-t));

    const Size size = canvas.AreaSize(kTarget);
    canvas.BeginSurface(kTarget, size);
    canvas.FillRect(Rect{0, 0, size.cx, size.cy}, kWhite);
    // The origin is the centre and d units span the whole area both ways, so the circle of radius
    // r touches the edges. Here y grows downwards.
    Mapping m;
    m.windowOrg = Point{0, 0};
    m.windowExt = Size{d, d};
    m.viewportOrg = Point{size.cx / 2, size.cy / 2};
    m.viewportExt = Size{size.cx, size.cy};
    canvas.SetMapping(m);

    canvas.SelectPen(Pen{kBlack, 0, PenStyle::Solid});
    canvas.Ellipse(-r, -r, r, r);

    canvas.SelectPen(Pen{kTargetGridColour, 0, PenStyle::Solid});
    // For d = 800 the lines run from -300 to 300 in steps of 100, leaving out the edges. Diameters
    // must be multiples of 8 for a line to pass through the centre, and at least 8, since a step
    // of 0 would never end the loops.
    const int g = (-3 * d) / 8;
    for (int x = g; x < r; x += t) {
        canvas.MoveTo(x, -r);
        canvas.LineTo(x, r);
    }
    for (int y = g; y < r; y += t) {
        canvas.MoveTo(-r, y);
        canvas.LineTo(r, y);
    }

    // Pen and arms grow with the aperture so the cross looks the same size at each setting: 4 wide
    // with arms of 20 at d = 800, 1 and 5 at d = 200.
    canvas.SelectPen(Pen{kTargetCrossColour, d / 200, PenStyle::Solid});
    // A centroid on its reference puts the cross in the middle; reference 30 with centroid 10 puts
    // it 20 to the right.
    const auto cx = static_cast<std::int16_t>(
        PlotCoordinate(doc.m_params.m_fCentroidZero[0] - doc.m_fCurrentCentroid[0]));
    const auto cy = static_cast<std::int16_t>(
        PlotCoordinate(doc.m_params.m_fCentroidZero[1] - doc.m_fCurrentCentroid[1]));
    const int s = d / 40;
    canvas.MoveTo(cx + s, cy);
    canvas.LineTo(cx - s, cy);
    canvas.MoveTo(cx, cy + s);
    canvas.LineTo(cx, cy - s);

    canvas.ResetMapping();
    canvas.EndSurface();
}

} // namespace zel
