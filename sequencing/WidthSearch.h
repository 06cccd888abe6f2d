#pragma once
// The two line searches along the stage that the automated Rayleigh measurement is built from:
// a walk with reversal and halving to the least width, and a bracketing walk to the position
// where the width reaches a target on one side of the waist. Each point is measured through a
// PointMeasurement (the instruments in the program, exact widths in tests) and entered in the
// document's search list.
#include "sequencing/RunContext.h"
#include "sequencing/SearchList.h"

#include <cstdint>
#include <optional>

namespace zel {

// done; failed (nothing reported, the stage not homed: the caller reports); ended (the search
// has already returned the stage home and reported: a cancel, a refused position or a failed
// beam finding).
enum class SearchOutcome { done, failed, ended };

// Whether a failed stage move makes the measurement fail.
enum class MoveCheck { ignored, noticed };

// The side of the waist (m_fRayWaistPosition of the axis) a width search stays on.
enum class WaistSide { minus, plus };

// A search gives up as failed after measuring this many points in one call.
inline constexpr int kMaxSearchPoints = 200;

// Measures both widths at a stage position: everything of "measure at z" except the entry in the
// search list.
class PointMeasurement {
public:
    virtual ~PointMeasurement() = default;
    // Fills both widths (µm) on done.
    virtual SearchOutcome Measure(float z, MoveCheck check, float widths[2]) = 0;
};

// The instruments' measurement: rail-travel check, move, beam finding, 5 widths per axis averaged
// from the same revolutions.
class StagePoint final : public PointMeasurement {
public:
    explicit StagePoint(RunContext& run) : m_run(run) {}
    SearchOutcome Measure(float z, MoveCheck check, float widths[2]) override;

private:
    RunContext& m_run;
};

class WidthSearch {
public:
    // Both must outlive the search.
    WidthSearch(RunContext& run, PointMeasurement& points) : m_run(run), m_points(points) {}

    // Measures at `z` and, on done, adds the point to the search list. Counts the measurement.
    SearchOutcome MeasureAtZ(float z, MoveCheck check, float widths[2]);

    // Walks from `start` by `step` (mm) until the width of `axis` has passed its least value or
    // the step, halved at every second reversal, falls below 1 mm. Gives no position: the caller
    // takes the least width from the search list. `bestWidth` is the width known at `start`.
    SearchOutcome SearchMinimum(float start, float step, std::uint16_t axis, float bestWidth);

    // Walks from `start` by `step` (mm) to where the width of `axis` is within ±0.5 % of
    // `targetWidth`, staying on `side` of m_fRayWaistPosition of the axis: a start on the other
    // side is mirrored about the waist, and a step that would reach or cross the waist goes only
    // half way from the last point to it. On done `width` and `position` hold the result. A walk
    // whose step has fallen below 1 mm ends on its next point; when that point's width is
    // outside the ±0.5 % band, the result is the target's crossing interpolated between it and
    // the nearest point beyond the target (TargetCrossing), with the target as its width.
    SearchOutcome SearchWidth(float start, float step, std::uint16_t axis, float targetWidth,
                              WaistSide side, float& width, float& position);

    // Points measured through MeasureAtZ since construction.
    int PointsMeasured() const { return m_pointsMeasured; }

private:
    RunContext& m_run;
    PointMeasurement& m_points;
    int m_pointsMeasured = 0;
};

// True when `z` lies strictly on `side` of `waist`.
bool OnSide(float z, float waist, WaistSide side);

// Where the width of `axis` reaches `target` between the last point of a walk, (z, w), and the
// nearest point of `list` on the same side of the waist whose width lies on the other side of
// the target. The interpolation is in w², which is exactly quadratic in z for a beam; over a
// bracket of a step or two it is within h² / (8 z_R) of the crossing (h the bracket, z_R the
// Rayleigh length), far below the width noise. Empty when the list holds no such point.
std::optional<float> TargetCrossing(const SearchList& list, std::uint16_t axis, float waist,
                                    WaistSide side, float z, float w, float target);

} // namespace zel
