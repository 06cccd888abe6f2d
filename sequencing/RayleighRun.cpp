/*
 * Measures the beam waist of both axes and the places where the width has grown by √2, moving the
 * stage and reading widths through the run's head. MeasureRayleigh runs the phases in a fixed
 * order, and positions (mm) and widths (µm) pass between them in two-element arrays, X first. A
 * phase that stops returns a filled PhaseEnd, which becomes the run's result. The searches share
 * the record's search list, so earlier points can serve later searches. FindRayleighPosition also
 * reads the waist positions that MeasureFarPoints stores, so the far points must come first.
 */
#include "sequencing/RayleighRun.h"

#include "sequencing/RunHead.h"
#include "sequencing/RunSteps.h"
#include "sequencing/RunTexts.h"
#include "sequencing/SearchList.h"

#include <cmath>
#include <vector>

namespace zel {

namespace {

constexpr std::uint16_t kAverageCount = 5;
constexpr float kCoarseStep = 10.0f;
constexpr float kFarDistance = 50.0f;
// Band of the neighbour points around the target width: ±2.5 %.
constexpr float kNeighbourTolerance = 0.05f;

// NaN gives false here as well as 0 and negative values, so the negated tests in the searches turn
// a NaN position or width away.
bool Positive(float v)
{
    return v > 0.0f;
}

} // namespace

BOOL MeasureRayleigh(RunContext& run)
{
    StagePoint points(run);
    RayleighRun rayleigh(run, points);
    return rayleigh.MeasureRayleigh();
}

RayleighRun::RayleighRun(RunContext& run, PointMeasurement& points)
    : m_run(run), m_search(run, points)
{
}

BOOL RayleighRun::RunFailure()
{
    ReturnHome(m_run, kHomeBeamNotFound);
    SendHint(m_run, HINT_CLEAR_PROFILES);
    return FALSE;
}

BOOL RayleighRun::RunCancel()
{
    ReturnHome(m_run, kHomeCancel);
    SendHint(m_run, HINT_CLEAR_PROFILES);
    return FALSE;
}

// An ended outcome gets no second ReturnHome: the cancel paths of FindWaist, RefineWaist and
// FindRayleighPosition have already called it, and the hint is what remains to be sent.
BOOL RayleighRun::PhaseStopped(SearchOutcome outcome)
{
    if (outcome == SearchOutcome::failed) {
        return RunFailure();
    }
    SendHint(m_run, HINT_CLEAR_PROFILES);
    return FALSE;
}

RayleighRun::OwnResult RayleighRun::MeasureOwn(float z, int axis, float widths[2])
{
    if (!CheckRailPosition(m_run, z)) {
        return OwnResult::stop;
    }
    ++m_ownPoints;
    if (!MoveInRun(m_run, z)) {
        ReturnHome(m_run, kHomeCancel);
        SendHint(m_run, HINT_CLEAR_PROFILES);
        return OwnResult::stop;
    }
    RunHead& head = HeadOf(m_run);
    if (!head.FindBeam(m_run)) {
        return OwnResult::failure;
    }
    // For a single axis the result goes into widths[axis], which lets MeasureFarPoints gather both
    // axes in one array over two calls. The spread of the readings also goes into that axis's
    // reading noise.
    if (!head.AverageWidths(m_run, axis, kAverageCount, widths)) {
        ReportNoWidth(m_run, z);
        return OwnResult::failure;
    }
    return OwnResult::measured;
}

RayleighRun::PhaseEnd RayleighRun::MeasureOwnPoint(float z, int axis, float widths[2])
{
    switch (MeasureOwn(z, axis, widths)) {
    case OwnResult::stop:
        // This fills the optional with FALSE, which differs from leaving it empty: the callers
        // test whether a value is present, so FALSE still ends the run.
        return FALSE;
    case OwnResult::failure:
        return RunFailure();
    case OwnResult::measured:
        break;
    }
    return std::nullopt;
}

RayleighRun::PhaseEnd RayleighRun::Checked(SearchOutcome outcome)
{
    if (outcome != SearchOutcome::done) {
        return PhaseStopped(outcome);
    }
    return std::nullopt;
}

// A request is used up by this check, so the caller must return a filled result; dropping it would
// lose the user's cancel.
RayleighRun::PhaseEnd RayleighRun::CancelChecked()
{
    if (CheckCancel(m_run)) {
        return RunCancel();
    }
    return std::nullopt;
}

// Works out the divergence as θ = √(wFar² − w0²) / 50 mm and the Rayleigh length as w0 / θ. With
// w0 = 100 µm and 500 µm at the far point, q = (250000 − 10000) / 2500 = 96, θ ≈ 9.8 µm per mm
// (mrad) and the Rayleigh length is about 10.2 mm.
RayleighRun::PhaseEnd RayleighRun::MeasureFarPoints(const float z0[2], const float w0[2],
                                                    float rayleigh[2])
{
    CParameters& p = m_run.data.m_params;
    float far[2] = {0.0f, 0.0f};
    for (int a = 0; a < 2; ++a) {
        if (PhaseEnd end = CancelChecked()) {
            return end;
        }
        if (PhaseEnd end = MeasureOwnPoint(z0[a] + kFarDistance, a, far)) {
            return end;
        }
    }
    for (int a = 0; a < 2; ++a) {
        if (PhaseEnd end = CancelChecked()) {
            return end;
        }
        const double wFar = far[a];
        const double wWaist = w0[a];
        const double q = (wFar * wFar - wWaist * wWaist) / (kFarDistance * kFarDistance);
        // A far width below the waist width makes q negative, and its square root would be NaN;
        // the run ends here with its own message instead.
        if (q < 0.0) {
            m_run.messages.ShowMessage(kTextCannotComputeZr, MB_ICONERROR);
            ReturnHome(m_run, kHomeCancel);
            SendHint(m_run, HINT_CLEAR_PROFILES);
            SetStatusText(m_run, kStatusReady);
            return FALSE;
        }
        const float theta = static_cast<float>(std::sqrt(q));
        // FindRayleighPosition uses this position to tell the two sides apart and FindRayleighPair
        // to check the bracket, so it must be stored before phase 5.
        p.m_fRayWaistPosition[a] = z0[a];
        p.m_fRayWaistWidth[a] = w0[a];
        p.m_fRayDivergence[a] = theta;
        rayleigh[a] = w0[a] / theta;
    }
    return std::nullopt;
}

RayleighRun::PhaseEnd RayleighRun::FindRayleighPair(const float z0[2], const float w0[2],
                                                    const float rayleigh[2], RayleighPair& pair)
{
    const float root2 = std::sqrt(2.0f);
    float startPlus[2];
    float startMinus[2];
    // One Rayleigh length from the waist the width is √2 times the waist width, so the searches
    // start there. With z0 = 200 mm, w0 = 100 µm and a Rayleigh length of 10 mm, the target is
    // 141.4 µm and the starts are 210 and 190 mm.
    for (int a = 0; a < 2; ++a) {
        pair.target[a] = w0[a] * root2;
        startPlus[a] = z0[a] + rayleigh[a];
        startMinus[a] = z0[a] - rayleigh[a];
    }
    if (PhaseEnd end = CancelChecked()) {
        return end;
    }
    SendHint(m_run, HINT_PROGRESS_STEP); // the waist is found
    SetStatusText(m_run, kStatusRayleighPlus);
    if (PhaseEnd end = Checked(FindRayleighPosition(WaistSide::plus, pair.target, startPlus,
                                                    pair.widthPlus, pair.zPlus))) {
        return end;
    }
    SendHint(m_run, HINT_PROGRESS_STEP);
    SetStatusText(m_run, kStatusRayleighMinus);
    if (PhaseEnd end = Checked(FindRayleighPosition(WaistSide::minus, pair.target, startMinus,
                                                    pair.widthMinus, pair.zMinus))) {
        return end;
    }
    SendHint(m_run, HINT_PROGRESS_STEP);
    SetStatusText(m_run, kStatusRayleighCheck);
    // The searches keep to their sides; a pair that does not bracket the waist is no result.
    const CParameters& p = m_run.data.m_params;
    for (int a = 0; a < 2; ++a) {
        // Written as negated comparisons so that a NaN position fails too. Equality also fails, as
        // a position on the waist brackets nothing.
        if (!(pair.zPlus[a] > p.m_fRayWaistPosition[a]) ||
            !(pair.zMinus[a] < p.m_fRayWaistPosition[a])) {
            return RunFailure();
        }
    }
    return std::nullopt;
}

// Replaces each waist by a fresh average midway between its √2 positions, where a symmetric beam
// has its least width. With 189.8 and 210.6 mm the midpoint is 200.2 mm. The divergence from
// MeasureFarPoints stays as it was.
RayleighRun::PhaseEnd RayleighRun::MeasureMidpointWaists(const RayleighPair& pair)
{
    CParameters& p = m_run.data.m_params;
    float zc[2];
    for (int a = 0; a < 2; ++a) {
        p.m_fRayZMinus[a] = pair.zMinus[a];
        p.m_fRayZPlus[a] = pair.zPlus[a];
        zc[a] = (pair.zMinus[a] + pair.zPlus[a]) * 0.5f;
    }
    for (int a = 0; a < 2; ++a) {
        if (PhaseEnd end = CancelChecked()) {
            return end;
        }
        float widths[2] = {0.0f, 0.0f};
        if (PhaseEnd end = MeasureOwnPoint(zc[a], a, widths)) {
            return end;
        }
        p.m_fRayWaistWidth[a] = widths[a];
        p.m_fRayWaistPosition[a] = zc[a];
        RayleighReadings& readings = m_run.data.m_rayReadings[a];
        readings.measured = true;
        readings.count = kAverageCount;
        readings.relativeNoise = m_run.data.m_readingNoise[a].Relative();
        readings.degreesOfFreedom = m_run.data.m_readingNoise[a].degreesOfFreedom;
        readings.focalDivergence = p.m_fFocalDivergence[a];
        readings.waistWidth = p.m_fRayWaistWidth[a];
        readings.zPlus = p.m_fRayZPlus[a];
        readings.zMinus = p.m_fRayZMinus[a];
        readings.targetWidth = pair.target[a];
        readings.plusWidth = pair.widthPlus[a];
        readings.minusWidth = pair.widthMinus[a];
    }
    return std::nullopt;
}

BOOL RayleighRun::MeasureRayleigh()
{
    CParameters& p = m_run.data.m_params;
    // MinWidthPoint and FindPointsNearWidth choose from the list, so points left by an earlier run
    // could be taken for this beam's waist or neighbours. The noise is reset below for a similar
    // reason, as averages add to it.
    m_run.data.m_lstWidthSearch.clear();
    for (int a = 0; a < 2; ++a) {
        m_run.data.m_readingNoise[a] = ReadingNoise{};
        m_run.data.m_rayReadings[a] = RayleighReadings{};
    }
    if (!PrepareInstruments(m_run, true, true)) {
        return FALSE;
    }
    if (PhaseEnd end = CancelChecked()) {
        return *end;
    }

    // Phase 1: the nominal focus.
    const float zs = p.m_fFocalLength - p.m_fLensScanHeadDistance;
    SetStatusText(m_run, kStatusRayleigh);
    float startWidth[2] = {0.0f, 0.0f};
    if (PhaseEnd end = MeasureOwnPoint(zs, 2, startWidth)) {
        return *end;
    }
    for (int a = 0; a < 2; ++a) {
        p.m_fFocalDivergence[a] = startWidth[a] / p.m_fFocalLength;
    }
    if (PhaseEnd end = CancelChecked()) {
        return *end;
    }

    // Phase 2: coarse search.
    const float startPosition[2] = {zs, zs};
    float w0[2] = {0.0f, 0.0f};
    float z0[2] = {0.0f, 0.0f};
    // Widths come before positions here, while RefineWaist takes positions first. The arrays have
    // the same type, so a swapped pair would compile.
    if (PhaseEnd end = Checked(FindWaist(startWidth, startPosition, w0, z0))) {
        return *end;
    }
    if (PhaseEnd end = CancelChecked()) {
        return *end;
    }

    // Phase 3: refinement.
    if (PhaseEnd end = Checked(RefineWaist(z0, w0))) {
        return *end;
    }

    // Phase 4: far point, divergence and Rayleigh length.
    float rayleigh[2] = {0.0f, 0.0f};
    if (PhaseEnd end = MeasureFarPoints(z0, w0, rayleigh)) {
        return *end;
    }

    // Phase 5: the two √2 positions and the waist between them.
    RayleighPair pair;
    if (PhaseEnd end = FindRayleighPair(z0, w0, rayleigh, pair)) {
        return *end;
    }
    if (PhaseEnd end = MeasureMidpointWaists(pair)) {
        return *end;
    }

    SendHint(m_run, HINT_PROGRESS_STEP); // the waist between the √2 widths is measured
    // The status text stays "Back to Home".
    KeepHeadWindow(m_run);
    // Unlike ReturnHome, this keeps the results. A homing that fails is reported there and does
    // not change the TRUE returned here.
    HomeAfterRun(m_run);
    return TRUE;
}

SearchOutcome RayleighRun::FindWaist(const float startWidth[2], const float startPosition[2],
                                     float waistWidth[2], float waistPosition[2])
{
    SearchList& list = m_run.data.m_lstWidthSearch;
    waistWidth[0] = waistWidth[1] = 0.0f;
    waistPosition[0] = waistPosition[1] = 0.0f;
    AddSearchPoint(list, startPosition[0], startWidth);
    if (CheckCancel(m_run)) {
        ReturnHome(m_run, kHomeCancel);
        return SearchOutcome::ended;
    }
    SearchOutcome outcome = m_search.SearchMinimum(startPosition[0], kCoarseStep, 0, startWidth[0]);
    if (outcome != SearchOutcome::done) {
        return outcome;
    }
    if (CheckCancel(m_run)) {
        ReturnHome(m_run, kHomeCancel);
        return SearchOutcome::ended;
    }
    const structWidthSearch px = MinWidthPoint(list, 0);
    waistWidth[0] = px.fWidth[0];
    waistPosition[0] = px.fPosition;

    const structWidthSearch* q = &MinWidthPoint(list, 1);
    // A least width at either end of the list may still be falling beyond it, so it does not count
    // as bracketed. With Y widths of 130, 110, 105 and 120 the third entry is bracketed; with 130,
    // 120 and 110 the last is not, and Y gets its own search.
    const bool bracketed = q != &list.front() && q != &list.back();
    if (CheckCancel(m_run)) {
        ReturnHome(m_run, kHomeCancel);
        return SearchOutcome::ended;
    }
    if (!bracketed) {
        // Copied, and q looked up again afterwards, because the search may add points to the list
        // that q points into.
        const structWidthSearch from = *q;
        outcome = m_search.SearchMinimum(from.fPosition, kCoarseStep, 1, from.fWidth[1]);
        if (outcome != SearchOutcome::done) {
            return outcome;
        }
        q = &MinWidthPoint(list, 1);
    }
    waistWidth[1] = q->fWidth[1];
    waistPosition[1] = q->fPosition;
    return SearchOutcome::done;
}

SearchOutcome RayleighRun::RefineWaist(float position[2], float width[2])
{
    if (!Positive(position[0]) || !Positive(position[1]) || !Positive(width[0]) ||
        !Positive(width[1])) {
        return SearchOutcome::failed;
    }
    for (std::uint16_t i = 0; i < 2; ++i) {
        const structWidthSearch p = MinWidthPoint(m_run.data.m_lstWidthSearch, i);
        float widths[2] = {0.0f, 0.0f};
        SearchOutcome outcome = m_search.MeasureAtZ(position[i], MoveCheck::ignored, widths);
        if (outcome != SearchOutcome::done) {
            return outcome;
        }
        float best = p.fWidth[i];
        float bestPosition = p.fPosition;
        if (p.fWidth[i] > widths[i]) {
            best = widths[i];
            bestPosition = position[i];
        }
        width[i] = best;
        position[i] = bestPosition;

        float z = bestPosition;
        float last = bestPosition;
        float previous = best;
        float step = 1.0f;
        bool reversed = false;
        bool overshoot = false;
        bool improved = false;
        // Walks in 1 mm steps until the width rises. From 100 µm at 200 mm, readings of 98, 99 and
        // 101 at 201, 202 and 203 end the walk at the second rise, and 98 at 201 is kept. A first
        // reading of 103 at 201 turns the walk round to 199 instead, and if that is worse too, 200
        // stays.
        for (int measured = 0;; ++measured) {
            if (CheckCancel(m_run)) {
                ReturnHome(m_run, kHomeCancel);
                return SearchOutcome::ended;
            }
            if (measured >= kMaxSearchPoints) {
                return SearchOutcome::failed;
            }
            z = z + step;
            outcome = m_search.MeasureAtZ(z, MoveCheck::noticed, widths);
            if (outcome != SearchOutcome::done) {
                return outcome;
            }
            const float w = widths[i];
            if (best > w) {
                best = w;
                previous = w;
                last = z;
                improved = true;
                width[i] = w;
                position[i] = z;
            } else if (improved) {
                // One wider reading after an improvement may be noise, so the walk goes one point
                // further in the same direction before it decides.
                overshoot = true;
                last = z;
                previous = w;
                improved = false;
            } else if (overshoot) {
                overshoot = false;
                if (w > previous) {
                    break;
                }
            } else if (reversed) {
                break;
            } else {
                // Back to the starting point when nothing has improved, otherwise to the first
                // wider point after the latest improvement. The next step then goes the other way;
                // this happens at most once per axis.
                z = last;
                step = -step;
                reversed = true;
            }
        }
    }
    return SearchOutcome::done;
}

SearchOutcome RayleighRun::FindRayleighPosition(WaistSide side, const float targetWidth[2],
                                                const float startPosition[2], float width[2],
                                                float position[2])
{
    if (!Positive(targetWidth[0]) || !Positive(targetWidth[1]) || !Positive(startPosition[0]) ||
        !Positive(startPosition[1])) {
        return SearchOutcome::failed;
    }
    std::vector<std::size_t> candidates;
    for (std::uint16_t a = 0; a < 2; ++a) {
        if (CheckCancel(m_run)) {
            ReturnHome(m_run, kHomeCancel);
            return SearchOutcome::ended;
        }
        const SearchList& list = m_run.data.m_lstWidthSearch;
        const float waist = m_run.data.m_params.m_fRayWaistPosition[a];
        const float t = targetWidth[a];
        FindPointsNearWidth(list, a, t, kNeighbourTolerance, candidates);
        bool haveNeighbour = false;
        structWidthSearch neighbour{};
        for (const std::size_t index : candidates) {
            if (OnSide(list[index].fPosition, waist, side)) {
                neighbour = list[index];
                haveNeighbour = true;
            }
        }

        const float zs = startPosition[a];
        float widths[2] = {0.0f, 0.0f};
        SearchOutcome outcome = m_search.MeasureAtZ(zs, MoveCheck::ignored, widths);
        if (outcome != SearchOutcome::done) {
            return outcome;
        }
        const float w = widths[a];
        float estimate = zs;
        if (haveNeighbour) {
            const float nw = neighbour.fWidth[a];
            const double d1 = std::fabs(static_cast<double>(t) - w);
            const double d2 = std::fabs(static_cast<double>(t) - nw);
            const float closer = d1 > d2 ? nw : w;
            const float closerPosition = d1 > d2 ? neighbour.fPosition : zs;
            // Within 0.5 % of the target the closer point is the result and no search is run. For
            // a target of 141.4 µm that means between about 140.7 and 142.1 µm.
            if (t * 0.995f < closer && closer < t * 1.005f) {
                width[a] = closer;
                position[a] = closerPosition;
                continue;
            }
            if (nw != w) {
                estimate = static_cast<float>(
                    zs + std::fabs(static_cast<double>(neighbour.fPosition) - zs) * d1 /
                             std::fabs(static_cast<double>(nw) - w));
            }
        }
        outcome = m_search.SearchWidth(estimate, kCoarseStep, a, t, side, width[a], position[a]);
        if (outcome != SearchOutcome::done) {
            return outcome;
        }
    }
    return SearchOutcome::done;
}

} // namespace zel
