/*
 * Sums intervals per kind and, beside them, their union, which needs one high-water mark instead
 * of a list of intervals.
 */
#include "sim/controller/BusyAccount.h"

#include <algorithm>

namespace zel {

void BusyAccount::Add(Kind kind, double start, double end)
{
    // Negated so that NaN bounds are turned away along with empty and reversed intervals.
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
    case Kind::byte:
        m_figures.lineSeconds += length;
        ++m_figures.bytes;
        break;
    }
    // After [0, 2) an interval [1, 3) adds 1 s and [1, 2) nothing; the first interval counts in
    // full, wherever it starts.
    const double from = m_any ? std::max(start, m_coveredUntil) : start;
    if (end > from) {
        m_figures.busySeconds += end - from;
        m_coveredUntil = end;
    }
    m_any = true;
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
    m_coveredUntil = 0.0;
    m_any = false;
}

} // namespace zel
