#pragma once
// The time base of the virtual bench: every model that moves or settles reads the time from one
// of these, so tests can step a fake clock instead of waiting.
namespace zel {

class BenchClock {
public:
    virtual ~BenchClock() = default;
    // Seconds on a monotonic scale; only differences are meaningful.
    virtual double Seconds() const = 0;
};

// The process's steady clock.
class SteadyBenchClock final : public BenchClock {
public:
    double Seconds() const override;
};

} // namespace zel
