#include "sequencing/SweepRun.h"

#include "record/FitUncertainty.h"
#include "record/Placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zel {

namespace {

// Zones as planned, in Rayleigh lengths from the waist: within 0.9 zR' and from 2.1 to 3.0 zR',
// inside the placement rule's 1 and 2 with room for a fit that differs from the last one.
constexpr double kNearZone = 0.9;
constexpr double kFarZoneStart = 2.1;
constexpr double kFarZoneEnd = 3.0;

bool ZonesFromRecord(const CParameters& record, double waist[2], double rayleigh[2])
{
    for (int axis = 0; axis < 2; ++axis) {
        const IsoUncertainty u = EstimateIsoUncertainty(record, axis, false);
        if (!u.fitted || !std::isfinite(u.values.waistBehindLens) ||
            !(u.values.rayleighBehindLens > 0.0)) {
            return false;
        }
        waist[axis] = u.values.waistBehindLens - record.m_fLensScanHeadDistance;
        rayleigh[axis] = u.values.rayleighBehindLens;
    }
    return true;
}

struct Interval {
    double lo;
    double hi;
};

// Makes the near zone (`zones[1]`) and the two far ones together equally long, so that the
// planes fall half near the waist and half far from it, as the placement asks: the near zone
// shrinks about its middle, or the far ones from their inner ends (they stay beyond twice the
// Rayleigh length), each by its share.
void BalanceZoneLengths(Interval zones[3])
{
    const double near = zones[1].hi - zones[1].lo;
    const double far = (zones[0].hi - zones[0].lo) + (zones[2].hi - zones[2].lo);
    if (near > far && near > 0.0) {
        const double middle = 0.5 * (zones[1].lo + zones[1].hi);
        zones[1] = {middle - 0.5 * far, middle + 0.5 * far};
    } else if (far > near && far > 0.0) {
        const double keep = near / far;
        zones[0].hi = zones[0].lo + keep * (zones[0].hi - zones[0].lo);
        zones[2].lo = zones[2].hi - keep * (zones[2].hi - zones[2].lo);
    }
}

// The length of the slow stretches that lies within `lo`..`hi`.
double LengthWithin(const std::vector<Interval>& slow, double lo, double hi)
{
    double length = 0.0;
    for (const Interval& s : slow) {
        length += std::max(0.0, std::min(s.hi, hi) - std::max(s.lo, lo));
    }
    return length;
}

// Planes to keep in the slow stretches so that `planes` remain once BalanceZones has set aside
// what the placement rule asks: it sets planes aside only while a zone of an axis holds fewer
// than IsoZoneMinimum of the planes left, so an axis whose smaller zone holds the share q of the
// planes keeps all M of them when q·M reaches IsoZoneMinimum(planes), with a plane to spare
// for a fit that places the zones a little apart from the last one. At most a third more
// (BalanceZones sets no more than a quarter aside).
double PlanesBeforeBalance(long planes, const std::vector<Interval>& slow, double slowLength,
                           const double waist[2], const double rayleigh[2])
{
    double share = 0.5;
    for (int axis = 0; axis < 2; ++axis) {
        const double w = waist[axis];
        const double r = rayleigh[axis];
        const double within = LengthWithin(slow, w - r, w + r) / slowLength;
        const double beyond = 1.0 - LengthWithin(slow, w - 2.0 * r, w + 2.0 * r) / slowLength;
        share = std::min({share, within, beyond});
    }
    const double n = static_cast<double>(planes);
    if (!(share > 0.0)) {
        return n;
    }
    const double needed = IsoZoneMinimum(static_cast<int>(planes)) + 1.0;
    return std::clamp(needed / share, n, 4.0 * n / 3.0);
}

} // namespace

std::string SweepPlaneCountProblem(long planes)
{
    if (planes > 0 && planes < kIsoMinimumLocations) {
        return "a sweep needs at least 10 planes";
    }
    if (planes < 0 || planes > kSweepMaximumPlanes) {
        return "a sweep takes 10 to 1000 planes (0 for the default of " +
               std::to_string(kSweepDefaultPlanes) + "), not " + std::to_string(planes);
    }
    return {};
}

SweepPlan PlanSweep(const CParameters& record, const SweepRequest& request, float rotationHz)
{
    SweepPlan plan;
    const long planes = request.planes > 0 ? request.planes : kSweepDefaultPlanes;
    if (std::string problem = SweepPlaneCountProblem(request.planes); !problem.empty()) {
        plan.reason = std::move(problem);
        return plan;
    }
    if (!(rotationHz > 0.0f) || !(request.machine.speedUnit > 0.0) ||
        !(request.machine.rampUnit >= 0.0)) {
        plan.reason = "no rotation frequency or speed unit to plan the sweep with";
        return plan;
    }
    double waist[2] = {};
    double rayleigh[2] = {};
    const bool zones = ZonesFromRecord(record, waist, rayleigh);
    plan.zonesFromFit = zones;
    double start = request.startMm;
    double end = request.endMm;
    if (start == 0.0 && end == 0.0) {
        if (zones) {
            start = std::min(waist[0] - kFarZoneEnd * rayleigh[0],
                             waist[1] - kFarZoneEnd * rayleigh[1]);
            end = std::max(waist[0] + kFarZoneEnd * rayleigh[0],
                           waist[1] + kFarZoneEnd * rayleigh[1]);
            start = std::clamp(start, kStageTravelMin, kStageTravelMax);
            end = std::clamp(end, kStageTravelMin, kStageTravelMax);
        } else if (!record.m_lstPosition.empty()) {
            start = record.m_lstPosition.front();
            end = record.m_lstPosition.back();
        } else {
            plan.reason = "no range for the sweep: give its start and end, or measure the beam "
                          "first";
            return plan;
        }
    }
    if (!(start >= kStageTravelMin && end <= kStageTravelMax && start < end)) {
        plan.reason = "the sweep's range must lie on the rail with its start before its end";
        return plan;
    }
    plan.startMm = start;
    plan.endMm = end;

    // The slow stretches: the zones of the last fit within the range, or all of it.
    std::vector<Interval> slow;
    if (zones) {
        Interval near{
            std::max(waist[0] - kNearZone * rayleigh[0], waist[1] - kNearZone * rayleigh[1]),
            std::min(waist[0] + kNearZone * rayleigh[0], waist[1] + kNearZone * rayleigh[1])};
        if (near.lo >= near.hi) {
            std::swap(near.lo, near.hi);
        }
        const double farLo = std::min(waist[0] - kFarZoneStart * rayleigh[0],
                                      waist[1] - kFarZoneStart * rayleigh[1]);
        const double farHi = std::max(waist[0] + kFarZoneStart * rayleigh[0],
                                      waist[1] + kFarZoneStart * rayleigh[1]);
        Interval zones3[3] = {{start, farLo}, near, {farHi, end}};
        for (Interval& zone : zones3) {
            zone = {std::max(zone.lo, start), std::min(zone.hi, end)};
            zone.hi = std::max(zone.hi, zone.lo);
        }
        BalanceZoneLengths(zones3);
        for (const Interval& zone : zones3) {
            if (zone.hi - zone.lo > 0.05) {
                slow.push_back(zone);
            }
        }
    }
    if (slow.empty()) {
        slow.push_back({start, end});
    }
    double slowLength = 0.0;
    double at = start;
    for (const Interval& s : slow) {
        if (s.lo > at + 1e-9) {
            plan.forth.push_back({s.lo, false});
        }
        plan.forth.push_back({s.hi, true});
        slowLength += s.hi - s.lo;
        at = s.hi;
    }
    if (end > at + 1e-9) {
        plan.forth.push_back({end, false});
    }

    // Both passes through the slow stretches in the time of the revolutions that keep `planes`,
    // and of those that are not kept where a slow stretch ends (half a revolution each, as a
    // plane lies at its revolution's middle). What the run loses besides (the revolutions seen
    // while the stage stops, the polls that come late on a busy machine) is measured on the way
    // forth and made up on the way back (SlowSpeedForTheWayBack).
    plan.planesToKeep = zones ? PlanesBeforeBalance(planes, slow, slowLength, waist, rayleigh)
                              : static_cast<double>(planes);
    const std::uint8_t ramp = request.machine.rampUnit > 0.0 ? kSweepSlowRamp : 0;
    plan.slow = {ramp, ramp, 255};
    const double unseen = static_cast<double>(2 * slow.size()) * 0.5;
    const std::uint8_t f =
        SlowSpeedFor(plan, request.machine, rotationHz, plan.planesToKeep + unseen, 2, true);
    plan.slow.f = f;
    plan.fast = kSweepTopSpeed;
    plan.ok = true;
    return plan;
}

double SlowRevolutions(const SweepPlan& plan, const SweepMachine& machine, float rotationHz,
                       std::uint8_t f, int passes, bool early)
{
    const SpeedProfile profile{plan.slow.r, plan.slow.s, f};
    double seconds = 0.0;
    double at = plan.startMm;
    bool first = true;
    for (const SweepStretch& s : plan.forth) {
        if (s.slow) {
            const double move = CommandedMoveFor(0.0, at, s.toMm, profile, machine).Duration();
            seconds += passes * move;
            if (first && early) {
                seconds -= kSweepEarlyShare * move + kSweepEarlyS;
            }
            first = false;
        }
        at = s.toMm;
    }
    return seconds * rotationHz;
}

std::uint8_t SlowSpeedFor(const SweepPlan& plan, const SweepMachine& machine, float rotationHz,
                          double revolutions, int passes, bool early)
{
    std::uint8_t f = 255;
    while (f > 1 && SlowRevolutions(plan, machine, rotationHz, f, passes, early) < revolutions) {
        --f;
    }
    return f;
}

std::uint8_t SlowSpeedForTheWayBack(const SweepPlan& plan, const SweepMachine& machine,
                                    float rotationHz, double keptForth)
{
    const double seenForth = SlowRevolutions(plan, machine, rotationHz, plan.slow.f, 1, true);
    // The way forth's first slow stretch ended early, and lost nothing at its end: the way back
    // loses at every slow stretch's end what the way forth lost at each of the others.
    const auto stretches = static_cast<double>(std::count_if(
        plan.forth.begin(), plan.forth.end(), [](const SweepStretch& s) { return s.slow; }));
    const double lost =
        std::max(0.0, seenForth - keptForth) * stretches / std::max(1.0, stretches - 1.0);
    const double wanted = plan.planesToKeep - keptForth + lost + kSweepBackMarginPlanes;
    return std::min(plan.slow.f, SlowSpeedFor(plan, machine, rotationHz, wanted, 1, false));
}

CommandedMove CommandedMoveFor(double sent, double from, double to, const SpeedProfile& profile,
                               const SweepMachine& machine)
{
    CommandedMove m;
    m.sentS = sent;
    m.fromMm = from;
    m.toMm = to;
    m.speed = std::max<double>(profile.f, 1.0) * machine.speedUnit / kSweepStepsPerMm;
    m.acceleration = profile.r * machine.rampUnit / kSweepStepsPerMm;
    m.deceleration = profile.s * machine.rampUnit / kSweepStepsPerMm;
    return m;
}

double SweepFloorSeconds(const SweepPlan& plan, const SweepRequest& request, float rotationHz)
{
    const long planes = request.planes > 0 ? request.planes : kSweepDefaultPlanes;
    const auto top = [&](double from, double to) {
        return CommandedMoveFor(0.0, from, to, kSweepTopSpeed, request.machine).Duration();
    };
    double seconds =
        top(0.0, plan.startMm) + static_cast<double>(planes) / rotationHz + top(plan.startMm, 0.0);
    double at = plan.startMm;
    for (const SweepStretch& s : plan.forth) {
        if (!s.slow) {
            seconds += 2.0 * top(at, s.toMm);
        }
        at = s.toMm;
    }
    return seconds;
}

} // namespace zel
