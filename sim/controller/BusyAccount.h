#pragma once
// The bench hardware's account of its own busy time, in the hardware's seconds (the bench clock
// times the time scale, so the account is the same at every time scale): stage moves, homing
// runs, scan-head revolutions that gave a new profile, camera exposures, and bytes on the serial
// line in either direction, each summed, and the union of them all, which is the least time any
// client needs for what it asked of the hardware. A benchmark divides its measured time by that
// union. Thread-safe: the controller's thread and the profiler's event loop both add to it.
#include <map>
#include <mutex>

namespace zel {

struct BusyFigures {
    double movesSeconds = 0.0;
    double homingSeconds = 0.0;
    double revolutionsSeconds = 0.0;
    double exposuresSeconds = 0.0;
    double lineSeconds = 0.0;
    // The union of all the intervals above.
    double busySeconds = 0.0;
    long moves = 0;
    long homings = 0;
    long revolutions = 0;
    long exposures = 0;
    long bytes = 0;
};

class BusyAccount {
public:
    enum class Kind { move, homing, revolution, exposure, byte };

    // Adds the interval [start, end) (hardware seconds), in any order: the union counts every
    // instant once, whatever else covered it and whenever that was booked.
    void Add(Kind kind, double start, double end);
    BusyFigures Figures() const;
    void Reset();

private:
    mutable std::mutex m_mutex;
    BusyFigures m_figures;
    // The union so far as disjoint intervals, start to end; touching ones are merged.
    std::map<double, double> m_covered;
};

} // namespace zel
