#pragma once
// A bench clock that stands still until a test moves it on.
#include "sim/controller/BenchClock.h"

namespace zel::test {

class FakeBenchClock final : public BenchClock {
public:
    double Seconds() const override { return m_now; }
    void Advance(double seconds) { m_now += seconds; }

private:
    double m_now = 1000.0;
};

} // namespace zel::test
