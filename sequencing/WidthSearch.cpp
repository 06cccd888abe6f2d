/*
 * Two step-by-step searches share one way of measuring a point: SearchMinimum follows falling
 * widths to the waist, and SearchWidth looks on one side of it for a given width. MeasureAtZ hands
 * the move and the averaging to m_points and adds each successful point to the document's search
 * list. Outcomes other than done are passed up unchanged. When StagePoint or a cancel gives ended,
 * the stage has already been sent home; failed leaves that to the caller.
 */
#include "sequencing/WidthSearch.h"

#include "sequencing/RunSteps.h"
#include "sequencing/SearchList.h"

#include <cmath>

namespace zel {

namespace {

constexpr std::uint16_t kAverageCount = 5;

} // namespace

bool OnSide(float z, float waist, WaistSide side)
{
    // Both comparisons are strict, so the waist itself lies on neither side.
    return side == WaistSide::plus ? z > waist : z < waist;
}

SearchOutcome StagePoint::Measure(float z, MoveCheck check, float widths[2])
{
    if (!CheckRailPosition(m_run, z)) {
        return SearchOutcome::ended;
    }
    const std::int32_t target = MmToSteps(z);
    const bool moved = m_run.motion.GoPosition(target, MoveClass(m_run, target));
    // With MoveCheck::ignored a false result is passed over and the point is still measured, as
    // SearchWidth does for its first point.
    if (!moved && check == MoveCheck::noticed) {
        return SearchOutcome::failed;
    }
    m_run.state.m_nStagePosition = target;
    if (!AutoFindBeam(m_run)) {
        ReturnHome(m_run, kHomeBeamNotFound);
        SendHint(m_run, HINT_LOCATION_DONE);
        return SearchOutcome::ended;
    }
    // Both axes are averaged before either result is tested, so Y is attempted even when X has
    // failed.
    const BOOL x = AverageWidth(m_run, 0, kAverageCount, widths);
    const BOOL y = AverageWidth(m_run, 1, kAverageCount, widths);
    return x && y ? SearchOutcome::done : SearchOutcome::failed;
}

SearchOutcome WidthSearch::MeasureAtZ(float z, MoveCheck check, float widths[2])
{
    // Counts attempts, so a refused or failed point is included.
    ++m_pointsMeasured;
    const SearchOutcome outcome = m_points.Measure(z, check, widths);
    if (outcome == SearchOutcome::done) {
        // At a position already in the list the caller gets the new widths while the list keeps
        // the old ones.
        AddSearchPoint(m_run.data.m_lstWidthSearch, z, widths);
    }
    return outcome;
}

SearchOutcome WidthSearch::SearchMinimum(float start, float step, std::uint16_t axis,
                                         float bestWidth)
{
    float z = start;
    bool improved = false;
    bool reversed = false;
    float previous = 0.0f;
    if (CheckCancel(m_run)) {
        ReturnHome(m_run, kHomeCancel);
        return SearchOutcome::ended;
    }
    for (int measured = 0;; ++measured) {
        // Noisy widths could keep the search turning, so the number of points is bounded.
        if (measured >= kMaxSearchPoints) {
            return SearchOutcome::failed;
        }
        // The start is not measured first; its width arrives as bestWidth. From 100 with step 10,
        // the first point is 110.
        z = z + step;
        float widths[2] = {0.0f, 0.0f};
        const SearchOutcome outcome = MeasureAtZ(z, MoveCheck::noticed, widths);
        if (outcome != SearchOutcome::done) {
            return outcome;
        }
        const float w = widths[axis];
        if (bestWidth > w) {
            bestWidth = w;
            improved = true;
        } else if (improved) {
            // The width fell and has now stopped falling, as in 100, 90, 80, 85, so the least
            // point is bracketed. It is not returned and has to be looked up in the list.
            return SearchOutcome::done;
        } else if (reversed) {
            if (previous > w) {
                previous = w;
            } else {
                // Widths stopped falling this way too, so the search turns again at half the step:
                // -10 becomes 5. Once the step is under 1 mm it ends as done, with no point better
                // than the width it was given.
                step = step * -0.5f;
                if (std::fabs(step) < 1.0f) {
                    return SearchOutcome::done;
                }
                reversed = false;
            }
        } else {
            // The first direction brought no improvement. Turning round leads from 110 back over
            // 100 to 90.
            step = -step;
            reversed = true;
            previous = w;
        }
        if (CheckCancel(m_run)) {
            ReturnHome(m_run, kHomeCancel);
            return SearchOutcome::ended;
        }
    }
}

SearchOutcome WidthSearch::SearchWidth(float start, float step, std::uint16_t axis,
                                       float targetWidth, WaistSide side, float& width,
                                       float& position)
{
    const float waist = m_run.data.m_params.m_fRayWaistPosition[axis];
    if (!OnSide(start, waist, side)) {
        // The beam is symmetric about its waist: the mirror image lies where this side's
        // width is the same.
        start = waist + (waist - start);
        // A start exactly at the waist mirrors onto itself, so it is moved one step away to the
        // wanted side.
        if (!OnSide(start, waist, side)) {
            const float away = std::fabs(step);
            start = side == WaistSide::plus ? waist + away : waist - away;
        }
    }

    bool fine = false;
    float widths[2] = {0.0f, 0.0f};
    SearchOutcome outcome = MeasureAtZ(start, MoveCheck::ignored, widths);
    if (outcome != SearchOutcome::done) {
        return outcome;
    }
    int measured = 1;
    float current = start;
    // Positions are counted as base + n * step. Every turn or change of step makes the current
    // point the new base and restarts n at 1.
    float base = start;
    int n = 1;
    bool reversed = false;

    const double t = targetWidth;
    for (;;) {
        if (CheckCancel(m_run)) {
            ReturnHome(m_run, kHomeCancel);
            return SearchOutcome::ended;
        }
        float w = widths[axis];
        // Within 0.5 % is good enough: a target of 200 accepts about 199 to 201.
        if (targetWidth * 0.995f <= w && w <= targetWidth * 1.005f) {
            width = w;
            position = current;
            return SearchOutcome::done;
        }
        if (measured >= kMaxSearchPoints) {
            return SearchOutcome::failed;
        }

        float next = base + static_cast<float>(n) * step;
        // A step that would reach or cross the waist is replaced by half the way to it: waist 200,
        // current 206 and step -10 give 203. If halving no longer yields a new position on this
        // side, the search fails.
        if (!OnSide(next, waist, side)) {
            next = (current + waist) * 0.5f;
            if (!OnSide(next, waist, side) || next == current) {
                return SearchOutcome::failed;
            }
        }
        current = next;
        outcome = MeasureAtZ(current, MoveCheck::noticed, widths);
        ++measured;
        if (outcome != SearchOutcome::done) {
            return outcome;
        }
        w = widths[axis];
        // This point came from a step below 1 mm, so it is accepted whatever its width.
        if (fine) {
            width = w;
            position = current;
            return SearchOutcome::done;
        }
        // Within 2.5 %, that is between 195 and 205 for a target of 200, larger steps shrink to 1
        // mm and keep their direction.
        if (t * 0.975 < w && w < t * 1.025 && std::fabs(step) > 1.0f) {
            step = step > 0.0f ? 1.0f : -1.0f;
            base = current;
            n = 1;
        }
        // True when the target lies at a larger position: beyond the waist the beam must still
        // widen, before it the beam must still narrow. With a positive starting step, reversed
        // holds exactly while the step is negative.
        const bool ahead = current > waist ? targetWidth > w : w > targetWidth;
        if (ahead) {
            if (reversed) {
                // Passing the target on the way back halves the step and turns again. For a target
                // near 263, starting at 250 with step 10, the points run 250, 260, 270, 260, 265,
                // unless a width comes within the tolerances above.
                step = step * -0.5f;
                reversed = false;
                base = current;
                n = 1;
                if (std::fabs(step) < 1.0f) {
                    fine = true;
                }
            } else {
                ++n;
            }
        } else if (reversed) {
            ++n;
        } else {
            step = -step;
            reversed = true;
            base = current;
            n = 1;
        }
    }
}

} // namespace zel
