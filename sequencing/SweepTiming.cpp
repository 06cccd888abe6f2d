/*
 * Turns the moves commanded to the stage into a position and a signed speed at a given time, and
 * uses them to place each revolution's widths along the caustic. MeasureSweepDelay comes first: it
 * fits one waist per direction of travel and corrects the delay by their gap. PlanePositions then
 * evaluates the same motion with the delay it is given. Moves must be added in the order of their
 * send times, and moves and planes must share one clock; FrameMidExposures carries camera stamps
 * onto the clock of the triggers.
 */
#include "sequencing/SweepTiming.h"

#include "record/FitUncertainty.h"

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

// The shape of a trapezoidal (or, for a short move, triangular) speed profile over `length`.
struct Ramps {
    // Speed really reached, mm/s; 0 marks a move without length or speed, which counts as over at
    // once.
    double peak = 0.0;
    double accelTime = 0.0;
    double cruiseTime = 0.0;
    double decelTime = 0.0;
};

Ramps RampsOf(const CommandedMove& m)
{
    Ramps r;
    const double length = std::abs(m.toMm - m.fromMm);
    if (length <= 0.0 || m.speed <= 0.0) {
        return r;
    }
    const double a = m.acceleration > 0.0 ? m.acceleration : 0.0;
    const double b = m.deceleration > 0.0 ? m.deceleration : 0.0;
    // Ramping up to v and down again covers v²/2a + v²/2b, so this is the ramps' length per unit
    // of v². A ramp of 0 adds neither length nor time.
    const double rampLengthPerV2 = (a > 0.0 ? 0.5 / a : 0.0) + (b > 0.0 ? 0.5 / b : 0.0);
    r.peak = m.speed;
    // The ramps alone would overrun the move, so the peak drops until they just fill it. With both
    // ramps at 100 mm/s² and a speed of 20 mm/s the ramps need 0.01 × 400 = 4 mm: a 10 mm move
    // cruises 6 mm in 0.3 s, while a 1 mm move peaks at √(1 / 0.01) = 10 mm/s and has no cruise.
    if (rampLengthPerV2 * m.speed * m.speed > length) {
        r.peak = std::sqrt(length / rampLengthPerV2);
    }
    r.accelTime = a > 0.0 ? r.peak / a : 0.0;
    r.decelTime = b > 0.0 ? r.peak / b : 0.0;
    const double rampLength = rampLengthPerV2 * r.peak * r.peak;
    r.cruiseTime = std::max(0.0, length - rampLength) / r.peak;
    return r;
}

} // namespace

double CommandedMove::Duration() const
{
    const Ramps r = RampsOf(*this);
    return r.accelTime + r.cruiseTime + r.decelTime;
}

double CommandedMove::PositionAt(double t) const
{
    const Ramps r = RampsOf(*this);
    const double direction = toMm >= fromMm ? 1.0 : -1.0;
    const double e = t - sentS;
    if (e <= 0.0 || r.peak <= 0.0) {
        return e <= 0.0 ? fromMm : toMm;
    }
    double s = 0.0;
    // With a ramp time of 0 its branch cannot be entered, so neither division by a ramp time meets
    // a zero.
    if (e < r.accelTime) {
        s = 0.5 * r.peak / r.accelTime * e * e;
    } else if (e < r.accelTime + r.cruiseTime) {
        s = 0.5 * r.peak * r.accelTime + r.peak * (e - r.accelTime);
    } else if (e < r.accelTime + r.cruiseTime + r.decelTime) {
        // The braking part is counted back from the end of the move, so the position runs into
        // toMm without a jump.
        const double left = r.accelTime + r.cruiseTime + r.decelTime - e;
        s = std::abs(toMm - fromMm) - 0.5 * r.peak / r.decelTime * left * left;
    } else {
        return toMm;
    }
    return fromMm + direction * s;
}

double CommandedMove::VelocityAt(double t) const
{
    const Ramps r = RampsOf(*this);
    const double direction = toMm >= fromMm ? 1.0 : -1.0;
    const double e = t - sentS;
    if (e <= 0.0 || r.peak <= 0.0) {
        return 0.0;
    }
    if (e < r.accelTime) {
        return direction * r.peak * e / r.accelTime;
    }
    if (e < r.accelTime + r.cruiseTime) {
        return direction * r.peak;
    }
    const double total = r.accelTime + r.cruiseTime + r.decelTime;
    return e < total ? direction * r.peak * (total - e) / r.decelTime : 0.0;
}

// The scan stops at the first later move, which is why the send times must ascend. A newer move
// takes over from its send time on, even if the one before had not run out. The pointer goes into
// m_moves, so adding a move can invalidate it.
const CommandedMove* CommandedMotion::MoveAt(double t) const
{
    const CommandedMove* found = nullptr;
    for (const CommandedMove& m : m_moves) {
        if (m.sentS > t) {
            break;
        }
        found = &m;
    }
    return found;
}

double CommandedMotion::PositionAt(double t) const
{
    if (m_moves.empty()) {
        return 0.0;
    }
    const CommandedMove* m = MoveAt(t);
    // Between the end of one move and the send of the next, the earlier move answers with its
    // toMm.
    return m ? m->PositionAt(t) : m_moves.front().fromMm;
}

double CommandedMotion::VelocityAt(double t) const
{
    const CommandedMove* m = MoveAt(t);
    return m ? m->VelocityAt(t) : 0.0;
}

std::vector<double> FrameMidExposures(const std::vector<FrameTimes>& frames)
{
    std::vector<double> offsets;
    for (const FrameTimes& f : frames) {
        if (f.stampNs != 0) {
            offsets.push_back(f.triggeredS - static_cast<double>(f.stampNs) * 1e-9);
        }
    }
    double offset = 0.0;
    if (!offsets.empty()) {
        // The median keeps a few late triggers from shifting all frames, as a mean would. For an
        // even count it is the upper of the two middle values. A trigger at 12.05 s with a stamp
        // of 2,000,000,000 ns gives an offset of 10.05 s.
        const auto middle = offsets.begin() + static_cast<long>(offsets.size() / 2);
        std::nth_element(offsets.begin(), middle, offsets.end());
        offset = *middle;
    }
    std::vector<double> mids;
    mids.reserve(frames.size());
    for (const FrameTimes& f : frames) {
        const double start =
            f.stampNs != 0 ? static_cast<double>(f.stampNs) * 1e-9 + offset : f.triggeredS;
        mids.push_back(start + 0.5 * f.exposureUs * 1e-6);
    }
    return mids;
}

std::vector<double> PlanePositions(const std::vector<SweepPlane>& planes,
                                   const CommandedMotion& motion, double delaySeconds)
{
    std::vector<double> positions;
    positions.reserve(planes.size());
    for (const SweepPlane& plane : planes) {
        positions.push_back(motion.PositionAt(plane.seenS - delaySeconds));
    }
    return positions;
}

namespace {

struct DirectionWaist {
    bool fitted = false;
    double stageMm = 0.0;
    double sigmaMm = 0.0;
    double speed = 0.0; // signed, mm/s, of the plane nearest the waist
};

// The waist of `axis` fitted on the planes that moved in `direction` (+1 forward, -1 back).
DirectionWaist WaistOneWay(const std::vector<SweepPlane>& planes, const CommandedMotion& motion,
                           const CParameters& setup, int axis, double delay, double direction)
{
    CParameters subset = setup;
    subset.m_lstPosition.clear();
    subset.m_lstWidth[0].clear();
    subset.m_lstWidth[1].clear();
    std::vector<double> speeds;
    for (const SweepPlane& plane : planes) {
        const double t = plane.seenS - delay;
        const double v = motion.VelocityAt(t);
        // Planes from the other direction or from a standstill are left out. The test uses the
        // time less the current delay, so a plane near a turn can change sides from one refinement
        // to the next.
        if (v * direction <= 0.0) {
            continue;
        }
        subset.m_lstPosition.push_back(static_cast<float>(motion.PositionAt(t)));
        subset.m_lstWidth[axis].push_back(plane.widthUm[axis]);
        subset.m_lstWidth[1 - axis].push_back(plane.widthUm[1 - axis]);
        // Kept in step with m_lstPosition, so that the index of the plane nearest the waist also
        // finds its speed.
        speeds.push_back(v);
    }
    DirectionWaist w;
    const IsoUncertainty u = EstimateIsoUncertainty(subset, axis, false);
    if (!u.fitted || !std::isfinite(u.values.waistBehindLens)) {
        return w;
    }
    w.fitted = true;
    // The fit counts from the lens and the motion in stage positions; the lens to scan head
    // distance converts between them.
    w.stageMm = u.values.waistBehindLens - setup.m_fLensScanHeadDistance;
    w.sigmaMm = u.estimated ? u.sigma.waistBehindLens : 0.0;
    double nearest = INFINITY;
    for (std::size_t i = 0; i < speeds.size(); ++i) {
        const double gap = std::abs(subset.m_lstPosition[i] - w.stageMm);
        if (gap < nearest) {
            nearest = gap;
            w.speed = speeds[i];
        }
    }
    return w;
}

} // namespace

SweepDelay MeasureSweepDelay(const std::vector<SweepPlane>& planes, const CommandedMotion& motion,
                             const CParameters& setup)
{
    SweepDelay result;
    double delays[2] = {0.0, 0.0};
    double sigmas[2] = {0.0, 0.0};
    for (int axis = 0; axis < 2; ++axis) {
        double delay = 0.0;
        // The waists move linearly with the delay where the speed is constant around them; a
        // few refinements take in the ramps.
        for (int round = 0; round < 4; ++round) {
            const DirectionWaist forth = WaistOneWay(planes, motion, setup, axis, delay, 1.0);
            const DirectionWaist back = WaistOneWay(planes, motion, setup, axis, delay, -1.0);
            // The back speed is negative, so this is the sum of both magnitudes. The negated test
            // below also turns away a NaN.
            const double speedGap = forth.speed - back.speed;
            if (!forth.fitted || !back.fitted || !(speedGap > 0.0)) {
                result.reason = axis == 0 ? "no waist on X in both directions"
                                          : "no waist on Y in both directions";
                return result;
            }
            // A delay too small by d puts the forth waist too far by speed × d and the back waist
            // too short by the same rule. Waists at 101 and 99 mm with speeds of +20 and -20 mm/s
            // give 2 / 40 = 0.05 s to add.
            const double step = (forth.stageMm - back.stageMm) / speedGap;
            delay += step;
            sigmas[axis] = std::hypot(forth.sigmaMm, back.sigmaMm) / speedGap;
            if (std::abs(step) < 1e-6) {
                break;
            }
        }
        delays[axis] = delay;
    }
    result.measured = true;
    result.axisSeconds[0] = delays[0];
    result.axisSeconds[1] = delays[1];
    result.seconds = 0.5 * (delays[0] + delays[1]);
    // The σ of a mean of two independent delays: 3 ms and 4 ms give 2.5 ms.
    result.sigmaSeconds = 0.5 * std::hypot(sigmas[0], sigmas[1]);
    return result;
}

} // namespace zel
