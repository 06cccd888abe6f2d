/*
 * Keeps a plain sum and count for each kind of hardware activity, together with the length of time
 * covered by at least one of them. Add books an interval under its kind, then folds it into the
 * disjoint intervals of m_covered and raises busySeconds by the newly covered part alone. One
 * mutex guards the figures and the map, so a reader gets a consistent copy.
 */
#include "sim/controller/BusyAccount.h"

#include <algorithm>
#include <iterator>

namespace zel {

void BusyAccount::Add(Kind kind, double start, double end)
{
    // Written as a negation so that a NaN bound is turned away along with empty and reversed
    // intervals; none of them is counted.
    if (!(end > start)) {
        return;
    }
    std::lock_guard lock(m_mutex);
    const double length = end - start;
    switch (kind) {
    case Kind::move:
        m_figures.movesSeconds += length;
        ++m_figures.moves;
        break;
    case Kind::homing:
        m_figures.homingSeconds += length;
        ++m_figures.homings;
        break;
    case Kind::revolution:
        m_figures.revolutionsSeconds += length;
        ++m_figures.revolutions;
        break;
    case Kind::exposure:
        m_figures.exposuresSeconds += length;
        ++m_figures.exposures;
        break;
    case Kind::byte:
        m_figures.lineSeconds += length;
        ++m_figures.bytes;
        break;
    }
    // Merge with every interval that overlaps or touches [start, end).
    double from = start, to = end;
    // Stored intervals are disjoint, so of those starting at or before `start` only the nearest
    // can reach it.
    auto it = m_covered.upper_bound(start);
    if (it != m_covered.begin() && std::prev(it)->second >= start) {
        --it;
    }
    double removed = 0.0;
    while (it != m_covered.end() && it->first <= end) {
        from = std::min(from, it->first);
        to = std::max(to, it->second);
        removed += it->second - it->first;
        it = m_covered.erase(it);
    }
    m_covered.emplace(from, to);
    // With [0, 2) and [3, 5) covered, adding [1, 4) gives [0, 5) and removes 4 seconds, so the
    // union grows by 1.
    m_figures.busySeconds += (to - from) - removed;
}

BusyFigures BusyAccount::Figures() const
{
    std::lock_guard lock(m_mutex);
    return m_figures;
}

void BusyAccount::Reset()
{
    std::lock_guard lock(m_mutex);
    m_figures = BusyFigures{};
    m_covered.clear();
}

} // namespace zel
