#pragma once
// The bench's motorised linear stage: a carriage on a 500 mm rail, positioned in motor steps
// (1600 steps per 12.7 mm) and moving with finite speed and acceleration. Time comes from a
// BenchClock; a time scale makes every move and homing run proportionally shorter. The stage is
// not thread-safe: its owner serialises access.
#include "sim/controller/BenchClock.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

namespace zel {

// The controller's three motion-profile bytes. R sets the acceleration, S the deceleration (each
// in units of 500 steps/s², 0 = the motor starts or stops at once) and F the top speed (in units
// of 100 steps/s; 0 is taken as 1). The fast preset 255/200/160 crosses the whole rail in about
// 4.1 s; the slow presets 0/0/50, 0/0/5 and 0/0/1 cover their short moves in about 0.1 s.
struct MotionProfile {
    std::uint8_t r = 200;
    std::uint8_t s = 200;
    std::uint8_t f = 15;
};

struct StageSettings {
    // Real seconds of a move are its physical seconds divided by this (> 0).
    double timeScale = 1.0;
    // Where the carriage stands at power-up, in steps, clamped to the rail.
    long startSteps = 0;
    // Whether the controller knows its home at power-up; an unreferenced stage reports "not at
    // home" until it has run its homing program.
    bool referenced = true;
};

class Stage {
public:
    static constexpr double kStepsPerMm = 1600.0 / 12.7;
    // The rail's far end, 500 mm, in steps.
    static constexpr long kTravelSteps = 62992;
    // Homing drives back at a fixed speed and then spends a fixed time on the reference switch.
    static constexpr double kHomingSpeed = 16000.0;         // steps/s
    static constexpr double kHomingAcceleration = 100000.0; // steps/s²
    static constexpr double kReferenceSeconds = 0.3;

    Stage(const BenchClock& clock, StageSettings settings = {});

    // Told of every move and homing run as it starts: whether it is a homing, and its start and
    // end in hardware seconds (clock seconds times the time scale).
    using MotionObserver = std::function<void(bool homing, double start, double end)>;
    void SetMotionObserver(MotionObserver observer) { m_observer = std::move(observer); }

    void SetProfile(MotionProfile profile) { m_profile = profile; }
    MotionProfile Profile() const { return m_profile; }

    // Starts an absolute move with the current profile from wherever the carriage is (a move in
    // progress is abandoned). A target off the rail drives to the rail's end, where the limit
    // switch stops the carriage and latches the travel fault.
    void MoveTo(long targetSteps);
    // Starts the homing run: back to step 0, then the reference search. Clears the travel fault
    // and makes the stage referenced when it ends.
    void Home();

    bool IsMoving() const;
    bool IsHoming() const;
    // Clock time (seconds) at which the current motion ends; now when idle.
    double MotionEndTime() const;

    // The carriage position, continuous while moving.
    double PositionSteps() const;
    // Whole steps, as the controller counts them.
    long Steps() const;
    double PositionMm() const { return PositionSteps() / kStepsPerMm; }
    // Where the carriage stood at clock time `seconds` (now or earlier), in steps: the stage
    // remembers its last kRememberedMotions motions; before the oldest of them it stood where
    // that one started. A time after now answers for now.
    static constexpr std::size_t kRememberedMotions = 64;
    double PositionStepsAt(double seconds) const;
    double PositionMmAt(double seconds) const { return PositionStepsAt(seconds) / kStepsPerMm; }

    bool AtHome() const;
    bool TravelFault() const;
    bool Referenced() const;

private:
    struct Motion {
        double startTime = 0.0; // clock seconds
        double from = 0.0;      // steps
        double to = 0.0;
        double peakSpeed = 1.0; // physical steps/s
        double accelTime = 0.0; // physical seconds
        double cruiseTime = 0.0;
        double decelTime = 0.0;
        double dwellTime = 0.0; // at the target, after the ramp down
        bool homing = false;
        bool hitsLimit = false;
        double Duration() const { return accelTime + cruiseTime + decelTime + dwellTime; }
    };

    double PhysicalElapsed() const;
    bool MotionDone() const;
    static double PositionAt(const Motion& motion, double elapsed);
    // Folds a motion that is over (or is being abandoned) into the resting state.
    void Settle();
    void Start(double target, double speed, double acceleration, double deceleration, double dwell,
               bool homing, bool hitsLimit);

    const BenchClock& m_clock;
    double m_timeScale;
    MotionProfile m_profile;
    double m_restSteps;
    bool m_referenced;
    bool m_travelFault = false;
    bool m_moving = false;
    Motion m_motion;
    std::deque<Motion> m_history; // started motions, oldest first, the current one last
    MotionObserver m_observer;
};

} // namespace zel
