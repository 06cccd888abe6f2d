#pragma once
// The beam profiles of the lower display and the alignment target of the Alignment tab: the
// pictures drawn on a Canvas from the document's profiles, widths and centroids, and the texts
// of the beam information. Reads DocumentData; the handlers that move the stage or set the
// centre reference are CZelView's (ZelView.h).
#include "platform/canvas/Canvas.h"
#include "platform/forms/ControlModel.h"

#include <cstdint>
#include <string>

namespace zel {

class DocumentData;

// Aperture diameters (µm) of the target, indexed by the view's aperture index.
inline constexpr int kApertureDiameters[] = {200, 400, 800, 1600, 3200, 6400, 12800};
inline constexpr int kApertureCount = 7;

inline constexpr Colour kProfileColour = Rgb(0, 255, 0);
inline constexpr Colour kTargetGridColour = Rgb(192, 192, 192);
inline constexpr Colour kTargetCrossColour = Rgb(255, 0, 0);

// Full scale of a profile: 65535 when any sample reaches 4095.0, else 4095 (also without
// samples).
int ProfileFullScale(const float* samples, std::int32_t count);

// "%.2f µm" of a width, as the profile label shows it.
std::string ProfileWidthLabel(float width);

// DrawProfiles: the display title, then the profile of each axis with its labels, or nothing
// (black areas) where the mode says so: in the ISO mode only while `measuring` or when
// `plotValid` (and, with the waist label, both display widths above 0); in the Rayleigh mode
// only while `measuring`. The scale strips are left blank.
void DrawProfiles(ControlModel& model, Canvas& canvas, const DocumentData& doc, bool measuring,
                  bool plotValid, bool waistLabel);

// The lower display of the Alignment tab while no profiler is connected: both areas black with
// the texts "Profiler not connected" and how to connect it again, and no width.
inline constexpr const char* kProfilerNotConnectedText = "Profiler not connected";
inline constexpr const char* kProfilerReconnectText = "Find Beam connects it again";
void DrawProfilerNotConnected(ControlModel& model, Canvas& canvas);

// Digests of what DrawProfiles (with `measuring`, `plotValid` and no waist label) and
// DrawAlignmentTarget (at `apertureIndex`) would draw from `doc`: equal digests, equal
// pictures. The live view redraws a picture only when its digest changed.
std::uint64_t ProfilesDigest(const DocumentData& doc, bool measuring, bool plotValid);
std::uint64_t TargetDigest(const DocumentData& doc, int apertureIndex);

// DrawAlignmentTarget: the aperture of table entry `apertureIndex` (kept inside the table) as a
// circle with its grid, the centre cross at the centre reference minus the live centroid, and
// the two scale strips of the target.
void DrawAlignmentTarget(Canvas& canvas, const DocumentData& doc, int apertureIndex);

} // namespace zel
