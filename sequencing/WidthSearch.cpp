/*
 * Searches along the stage for the smallest width or for a given width on one side of the waist.
 * Both searches measure through MeasureAtZ, which adds each good point to the run's search list;
 * SearchWidth later reads that list through TargetCrossing to interpolate. An outcome of ended
 * stops the search at once, while failed means that no usable width or no result was found.
 */
#include "sequencing/WidthSearch.h"

#include "sequencing/RunHead.h"
#include "sequencing/RunSteps.h"
#include "sequencing/SearchList.h"

#include <cmath>

namespace zel {

namespace {

constexpr std::uint16_t kAverageCount = 5;

} // namespace

// The waist itself lies on neither side, and a NaN position fails both tests.
bool OnSide(float z, float waist, WaistSide side)
{
    return side == WaistSide::plus ? z > waist : z < waist;
}

// Pairs the point (z, w) with the nearest listed point on the same side whose width lies across
// the target, and interpolates between them. Gives nothing without such a partner or with a width
// that is not positive.
std::optional<float> TargetCrossing(const SearchList& list, std::uint16_t axis, float waist,
                                    WaistSide side, float z, float w, float target)
{
    const bool above = w > target;
    const structWidthSearch* other = nullptr;
    for (const structWidthSearch& p : list) {
        const float pw = p.fWidth[axis];
        if (!OnSide(p.fPosition, waist, side) || !(above ? pw < target : pw > target)) {
            continue;
        }
        if (other == nullptr || std::fabs(p.fPosition - z) < std::fabs(other->fPosition - z)) {
            other = &p;
        }
    }
    if (other == nullptr || !(w > 0.0f) || !(other->fWidth[axis] > 0.0f)) {
        return std::nullopt;
    }
    const double w2 = static_cast<double>(w) * w;
    const double o2 = static_cast<double>(other->fWidth[axis]) * other->fWidth[axis];
    const double t2 = static_cast<double>(target) * target;
    // Linear in the squared width, which for a beam is a quadratic in z. Widths of 100 at 10 mm
    // and 140 at 14 mm with a target of 120 give 10 + 4400 × 4 / 9600 = 11.83 mm. The divisor is
    // not zero, as the two widths differ.
    const double crossing = z + (t2 - w2) * (other->fPosition - z) / (o2 - w2);
    const float result = static_cast<float>(crossing);
    if (!std::isfinite(result) || !OnSide(result, waist, side)) {
        return std::nullopt;
    }
    return result;
}

SearchOutcome StagePoint::Measure(float z, MoveCheck check, float widths[2])
{
    if (!CheckRailPosition(m_run, z)) {
        return SearchOutcome::ended;
    }
    // Every failed move ends the search, whatever `check` says: a width measured where the
    // stage did not arrive is no point of the search. The move has reported the failure.
    static_cast<void>(check);
    if (!MoveInRun(m_run, z)) {
        ReturnHome(m_run, kHomeCancel);
        return SearchOutcome::ended;
    }
    RunHead& head = HeadOf(m_run);
    if (!head.FindBeam(m_run)) {
        ReturnHome(m_run, kHomeBeamNotFound);
        SendHint(m_run, HINT_LOCATION_DONE);
        return SearchOutcome::ended;
    }
    // Every revolution gives both axes: one averaging serves X and Y.
    if (!head.AverageWidths(m_run, 2, kAverageCount, widths)) {
        // Unlike the failures above, this one does not call ReturnHome.
        ReportNoWidth(m_run, z);
        return SearchOutcome::failed;
    }
    return SearchOutcome::done;
}

SearchOutcome WidthSearch::MeasureAtZ(float z, MoveCheck check, float widths[2])
{
    // Counts attempts, including those that fail; only good points enter the list.
    ++m_pointsMeasured;
    const SearchOutcome outcome = m_points.Measure(z, check, widths);
    if (outcome == SearchOutcome::done) {
        AddSearchPoint(m_run.data.m_lstWidthSearch, z, widths);
    }
    return outcome;
}

// The start is not measured: the first point is start + step, and bestWidth is the width to beat.
// The minimum is not returned; the points stay in the search list.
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
        if (measured >= kMaxSearchPoints) {
            return SearchOutcome::failed;
        }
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
            // The width has grown again after an improvement, so the minimum is bracketed.
            return SearchOutcome::done;
        } else if (reversed) {
            if (previous > w) {
                previous = w;
            } else {
                // Neither direction beat bestWidth, so the search turns and halves its step. From
                // 8 mm it goes through 4, 2 and 1 and ends when 0.5 is reached.
                step = step * -0.5f;
                if (std::fabs(step) < 1.0f) {
                    return SearchOutcome::done;
                }
                reversed = false;
            }
        } else {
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

// Steps towards the target, turns when it has passed it and halves the step after passing it both
// ways. It counts on a positive starting step, since a step not reversed is taken as going to
// higher z. The width and position are written only when the outcome is done.
SearchOutcome WidthSearch::SearchWidth(float start, float step, std::uint16_t axis,
                                       float targetWidth, WaistSide side, float& width,
                                       float& position)
{
    const float waist = m_run.data.m_params.m_fRayWaistPosition[axis];
    if (!OnSide(start, waist, side)) {
        // The beam is symmetric about its waist: the mirror image lies where this side's
        // width is the same.
        start = waist + (waist - start);
        // Still not on the side when start equals the waist, whose mirror image is itself; one
        // step away is taken then.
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
        if (targetWidth * 0.995f <= w && w <= targetWidth * 1.005f) {
            width = w;
            position = current;
            return SearchOutcome::done;
        }
        if (measured >= kMaxSearchPoints) {
            return SearchOutcome::failed;
        }

        float next = base + static_cast<float>(n) * step;
        if (!OnSide(next, waist, side)) {
            // A step over the waist would land on the wrong side, so it goes half the remaining
            // way: from 104 with the waist at 100, to 102. It fails once rounding leaves no new
            // point between them.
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
        if (fine) {
            width = w;
            position = current;
            // A point off the band lies up to a step from the crossing, a fifth of a short
            // Rayleigh length: the crossing comes from the bracket around it instead.
            if (!(targetWidth * 0.995f <= w && w <= targetWidth * 1.005f)) {
                const std::optional<float> crossing = TargetCrossing(
                    m_run.data.m_lstWidthSearch, axis, waist, side, current, w, targetWidth);
                if (crossing) {
                    width = targetWidth;
                    position = *crossing;
                }
            }
            return SearchOutcome::done;
        }
        // Within 2.5% of the target a coarse step is cut to 1 mm in its current direction, counted
        // from this point.
        if (t * 0.975 < w && w < t * 1.025 && std::fabs(step) > 1.0f) {
            step = step > 0.0f ? 1.0f : -1.0f;
            base = current;
            n = 1;
        }
        // True when the target lies at higher z: beyond the waist the width grows with z, before
        // it the width shrinks.
        const bool ahead = current > waist ? targetWidth > w : w > targetWidth;
        if (ahead) {
            if (reversed) {
                // The target has now been passed in both directions. With a crossing at 105.3 and
                // a step of 4 from 100, the points are 104, 108 and 104 again, then the step
                // becomes 2. Below 1 mm only one more point is measured.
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
