#include "sim/controller/BusyAccount.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zel {
namespace {

// The union counts every instant once, in whatever order the intervals are booked: bytes queued
// into the future and revolutions booked after them must not hide each other.
TEST(BusyAccount, TheUnionDoesNotDependOnTheOrderOfBooking)
{
    using Kind = BusyAccount::Kind;
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> intervals;
        double busy;
    };
    const Case cases[] = {
        {"disjoint, in order", {{0.0, 1.0}, {2.0, 3.0}}, 2.0},
        {"disjoint, backwards", {{2.0, 3.0}, {0.0, 1.0}}, 2.0},
        {"a later end booked first", {{5.0, 6.0}, {4.5, 5.5}}, 1.5},
        {"an earlier interval after a future one", {{10.0, 10.1}, {9.0, 9.5}, {9.4, 10.05}}, 1.1},
        {"one covering several", {{1.0, 2.0}, {3.0, 4.0}, {0.0, 5.0}}, 5.0},
        {"touching", {{0.0, 1.0}, {1.0, 2.0}, {2.0, 2.5}}, 2.5},
        {"inside another", {{0.0, 4.0}, {1.0, 2.0}}, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BusyAccount account;
        double sum = 0.0;
        for (const auto& [start, end] : c.intervals) {
            account.Add(Kind::revolution, start, end);
            sum += end - start;
        }
        const BusyFigures f = account.Figures();
        EXPECT_NEAR(c.busy, f.busySeconds, 1e-12);
        EXPECT_NEAR(sum, f.revolutionsSeconds, 1e-12);
        account.Reset();
        account.Add(Kind::byte, 0.0, 0.25);
        EXPECT_NEAR(0.25, account.Figures().busySeconds, 1e-12);
    }
}

} // namespace
} // namespace zel
