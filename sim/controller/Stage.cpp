/*
 * Works out the carriage's position from the clock whenever it is asked, with no thread or
 * periodic update. Start plans a motion as ramp up, cruise, ramp down and dwell, and PositionAt
 * evaluates that plan for an elapsed time. A finished motion stays in m_motion with m_moving set
 * until the next MoveTo or Home calls Settle, so the const queries test MotionDone and answer as
 * if it had been folded in. Phase lengths are physical seconds while start times are clock
 * seconds; m_timeScale converts between them.
 */
#include "sim/controller/Stage.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zel {

namespace {

constexpr double kSpeedUnit = 100.0;        // steps/s per unit of F
constexpr double kAccelerationUnit = 500.0; // steps/s² per unit of R and S

} // namespace

Stage::Stage(const BenchClock& clock, StageSettings settings)
    : m_clock(clock), m_timeScale(settings.timeScale),
      m_restSteps(static_cast<double>(std::clamp(settings.startSteps, 0L, kTravelSteps))),
      m_referenced(settings.referenced)
{
    // The negated test rejects NaN as well as zero and negative values; MotionEndTime divides by
    // this number.
    if (!(m_timeScale > 0.0) || !std::isfinite(m_timeScale)) {
        throw std::invalid_argument("the time scale must be a positive number");
    }
}

void Stage::MoveTo(long targetSteps)
{
    // Must come before Start, which departs from the m_restSteps that Settle brings up to date.
    Settle();
    const bool offRail = targetSteps < 0 || targetSteps > kTravelSteps;
    const long target = std::clamp(targetSteps, 0L, kTravelSteps);
    // The default profile 200/200/15 gives 1500 steps/s and 100000 steps/s² both ways. Raising F
    // from 0 to 1 keeps the speed above zero, without which no travel time could be planned.
    const double speed = std::max<int>(m_profile.f, 1) * kSpeedUnit;
    Start(static_cast<double>(target), speed, m_profile.r * kAccelerationUnit,
          m_profile.s * kAccelerationUnit, 0.0, false, offRail);
}

void Stage::Home()
{
    Settle();
    // Dropped at the start, so that only a completed run brings the reference back.
    m_referenced = false;
    Start(0.0, kHomingSpeed, kHomingAcceleration, kHomingAcceleration, kReferenceSeconds, true,
          false);
}

bool Stage::IsMoving() const
{
    return m_moving && !MotionDone();
}

bool Stage::IsHoming() const
{
    return IsMoving() && m_motion.homing;
}

double Stage::MotionEndTime() const
{
    if (!IsMoving()) {
        return m_clock.Seconds();
    }
    return m_motion.startTime + m_motion.Duration() / m_timeScale;
}

double Stage::PositionSteps() const
{
    if (!m_moving) {
        return m_restSteps;
    }
    return MotionDone() ? m_motion.to : PositionAt(m_motion, PhysicalElapsed());
}

long Stage::Steps() const
{
    return std::lround(PositionSteps());
}

bool Stage::AtHome() const
{
    return !IsMoving() && Referenced() && Steps() == 0;
}

bool Stage::TravelFault() const
{
    // Mirrors what Settle will store: a finished homing clears the fault, and a move to the limit
    // raises it only on arrival.
    if (m_moving && MotionDone()) {
        return m_motion.homing ? false : (m_travelFault || m_motion.hitsLimit);
    }
    return m_travelFault;
}

bool Stage::Referenced() const
{
    if (m_moving && MotionDone() && m_motion.homing) {
        return true;
    }
    return m_referenced;
}

double Stage::PhysicalElapsed() const
{
    return (m_clock.Seconds() - m_motion.startTime) * m_timeScale;
}

bool Stage::MotionDone() const
{
    // A nanosecond of slack, so that a clock set to MotionEndTime() sees the motion over.
    return PhysicalElapsed() >= m_motion.Duration() - 1e-9;
}

double Stage::PositionStepsAt(double seconds) const
{
    if (seconds >= m_clock.Seconds()) {
        return PositionSteps();
    }
    // Searching from the newest finds the motion in force at that time, even where it cut an older
    // one short. Times after a motion's end yield its target, which covers the rests between
    // motions.
    for (auto it = m_history.rbegin(); it != m_history.rend(); ++it) {
        if (it->startTime <= seconds) {
            return PositionAt(*it, (seconds - it->startTime) * m_timeScale);
        }
    }
    return m_history.empty() ? m_restSteps : m_history.front().from;
}

// Peak speed over ramp time is the acceleration, and the ramp down is measured backwards from the
// stop. A ramp of zero length never enters its branch, so nothing is divided by zero; the dwell
// falls into the last branch, at the target.
double Stage::PositionAt(const Motion& m, double elapsed)
{
    const double distance = std::fabs(m.to - m.from);
    const double rampEnd = m.accelTime + m.cruiseTime;
    double covered;
    if (elapsed <= 0.0) {
        covered = 0.0;
    } else if (elapsed < m.accelTime) {
        covered = 0.5 * m.peakSpeed / m.accelTime * elapsed * elapsed;
    } else if (elapsed < rampEnd) {
        covered = 0.5 * m.peakSpeed * m.accelTime + m.peakSpeed * (elapsed - m.accelTime);
    } else if (elapsed < rampEnd + m.decelTime) {
        const double left = rampEnd + m.decelTime - elapsed;
        covered = distance - 0.5 * m.peakSpeed / m.decelTime * left * left;
    } else {
        covered = distance;
    }
    covered = std::clamp(covered, 0.0, distance);
    return m.to >= m.from ? m.from + covered : m.from - covered;
}

void Stage::Settle()
{
    if (!m_moving) {
        return;
    }
    if (MotionDone()) {
        m_restSteps = m_motion.to;
        if (m_motion.homing) {
            m_referenced = true;
            m_travelFault = false;
        } else if (m_motion.hitsLimit) {
            m_travelFault = true;
        }
    } else {
        // Abandoned half-way: the carriage stays where it is; a homing run cut short leaves the
        // stage unreferenced.
        m_restSteps = PositionAt(m_motion, PhysicalElapsed());
    }
    m_moving = false;
}

void Stage::Start(double target, double speed, double acceleration, double deceleration,
                  double dwell, bool homing, bool hitsLimit)
{
    Motion m;
    m.startTime = m_clock.Seconds();
    m.from = m_restSteps;
    m.to = target;
    m.homing = homing;
    m.hitsLimit = hitsLimit;
    m.dwellTime = dwell;

    const double distance = std::fabs(target - m.from);
    // A rate of 0 means an instant change of speed; an inverse of 0 makes that ramp's time and
    // distance vanish.
    const double inverseAcc = acceleration > 0.0 ? 1.0 / acceleration : 0.0;
    const double inverseDec = deceleration > 0.0 ? 1.0 / deceleration : 0.0;
    const double inverseSum = inverseAcc + inverseDec;
    double peak = speed;
    if (inverseSum > 0.0) {
        // A short move ramps up and straight down again without reaching the top speed.
        peak = std::min(speed, std::sqrt(2.0 * distance / inverseSum));
    }
    // With no distance to cover the phases stay at zero: such a move is over at once, while homing
    // from step 0 still takes its 0.3 s dwell.
    if (distance > 0.0 && peak > 0.0) {
        m.peakSpeed = peak;
        m.accelTime = peak * inverseAcc;
        m.decelTime = peak * inverseDec;
        // At 1500 steps/s and 100000 steps/s² the ramps use 22.5 steps, so 1000 steps cruise for
        // about 0.65 s. For 10 steps the peak is only 1000 steps/s, the ramps use all 10 and no
        // cruise remains.
        const double rampDistance = 0.5 * peak * peak * inverseSum;
        m.cruiseTime = std::max(0.0, distance - rampDistance) / peak;
    }
    m_motion = m;
    m_moving = true;
    m_history.push_back(m);
    if (m_history.size() > kRememberedMotions) {
        m_history.pop_front();
    }
    if (m_observer) {
        // Only the start needs scaling, because Duration is in physical seconds already.
        const double start = m.startTime * m_timeScale;
        m_observer(homing, start, start + m.Duration());
    }
}

} // namespace zel
