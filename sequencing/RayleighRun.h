#pragma once
// The automated Rayleigh measurement: a first look at the nominal focus, a coarse search for the
// waist, its refinement in 1 mm steps, a width 50 mm beyond the waist for the divergence and the
// Rayleigh length, and the two positions on either side of the waist where the width has grown
// by √2, with the waist re-measured midway between them. Fills the record's Rayleigh fields and
// the search list; the caller computes the results.
#include "sequencing/RunContext.h"
#include "sequencing/WidthSearch.h"

#include <cstdint>
#include <optional>

namespace zel {

// The whole run on the instruments. TRUE when every phase succeeded and the stage was sent home.
// The end of each of its kRayleighPhases phases (the waist search, the √2 search behind the
// waist, the one before it, the waist measured between them) sends HINT_PROGRESS_STEP.
BOOL MeasureRayleigh(RunContext& run);
inline constexpr int kRayleighPhases = 4;

class RayleighRun {
public:
    // The phases measure their points through `points`; the run's own measurements (nominal
    // focus, far point, midpoint) always use the instruments. Both must outlive the run.
    RayleighRun(RunContext& run, PointMeasurement& points);

    BOOL MeasureRayleigh();

    // Coarse search from the first point: X by SearchMinimum from startPosition[0]; Y from the
    // same points when its least width is bracketed by them, otherwise by a second search from
    // Y's least point.
    SearchOutcome FindWaist(const float startWidth[2], const float startPosition[2],
                            float waistWidth[2], float waistPosition[2]);
    // Refines each axis in 1 mm steps; `position` and `width` are replaced by the refined values.
    // Failed when any of them is 0 or less.
    SearchOutcome RefineWaist(float position[2], float width[2]);
    // The position on `side` of the waist where the width reaches targetWidth, per axis, from a
    // measurement at startPosition and the nearest earlier point. Failed when a target or a
    // start is 0 or less.
    SearchOutcome FindRayleighPosition(WaistSide side, const float targetWidth[2],
                                       const float startPosition[2], float width[2],
                                       float position[2]);

    // Points measured so far: those of the phases and the run's own.
    int PointsMeasured() const { return m_search.PointsMeasured() + m_ownPoints; }

private:
    enum class OwnResult { measured, stop, failure };
    // Rail check, move, beam finding and the average of `axis` (both axes when `axis` is 2) at
    // `z`. stop: the run returns FALSE as it stands (a refused position, or a failed move that
    // has been reported, with the stage sent home and the data reset); failure: a run failure.
    OwnResult MeasureOwn(float z, int axis, float widths[2]);
    BOOL RunFailure();
    BOOL RunCancel();
    BOOL PhaseStopped(SearchOutcome outcome);

    // What a phase of the run leaves: nothing when the run goes on, otherwise the run's result
    // (the run has been ended as the phase's failure, cancel or refusal requires).
    using PhaseEnd = std::optional<BOOL>;
    // The two √2 positions of each axis and what the searches measured there.
    struct RayleighPair {
        float target[2] = {0.0f, 0.0f};
        float widthPlus[2] = {0.0f, 0.0f};
        float zPlus[2] = {0.0f, 0.0f};
        float widthMinus[2] = {0.0f, 0.0f};
        float zMinus[2] = {0.0f, 0.0f};
    };
    PhaseEnd MeasureOwnPoint(float z, int axis, float widths[2]);
    PhaseEnd Checked(SearchOutcome outcome);
    PhaseEnd CancelChecked();
    // Phase 4: a width kFarDistance beyond each waist; the divergence and the Rayleigh length.
    PhaseEnd MeasureFarPoints(const float z0[2], const float w0[2], float rayleigh[2]);
    // Phase 5, the searches: the √2 positions on both sides, which must bracket the waist.
    PhaseEnd FindRayleighPair(const float z0[2], const float w0[2], const float rayleigh[2],
                              RayleighPair& pair);
    // Phase 5, the end: the waist measured again midway between the pair, and the readings
    // that the uncertainty of the Rayleigh results is estimated from.
    PhaseEnd MeasureMidpointWaists(const RayleighPair& pair);

    RunContext& m_run;
    WidthSearch m_search;
    int m_ownPoints = 0;
};

} // namespace zel
