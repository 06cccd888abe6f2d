#pragma once
// A bench clock that stands still until a test moves it on. Safe to read from other threads.
#include "sim/controller/BenchClock.h"

#include <atomic>

namespace zel::test {

class FakeBenchClock final : public BenchClock {
public:
    double Seconds() const override { return m_now; }
    void Advance(double seconds) { m_now.store(m_now.load() + seconds); }

private:
    std::atomic<double> m_now{1000.0};
};

} // namespace zel::test
