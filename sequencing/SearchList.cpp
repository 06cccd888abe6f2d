/*
 * Maintains and queries a list sorted by position; the queries rely on that order only for ties,
 * where the lowest position comes first.
 */
#include "sequencing/SearchList.h"

#include <algorithm>

namespace zel {

void AddSearchPoint(SearchList& list, float position, const float widths[2])
{
    const structWidthSearch point{position, {widths[0], widths[1]}};
    // Finds the first point not below the new one. With points at 10, 20 and 30, a new 25 goes in
    // before 30, while a new 20 meets its equal and is dropped.
    const auto at = std::find_if(list.begin(), list.end(), [position](const structWidthSearch& p) {
        return !(p.fPosition < position);
    });
    if (at != list.end() && at->fPosition == position) {
        return;
    }
    list.insert(at, point);
}

const structWidthSearch& MinWidthPoint(const SearchList& list, std::uint16_t axis)
{
    std::size_t best = 0;
    for (std::size_t i = 1; i < list.size(); ++i) {
        // The strict comparison keeps the earlier of two equal widths.
        if (list[i].fWidth[axis] < list[best].fWidth[axis]) {
            best = i;
        }
    }
    return list[best];
}

std::size_t FindPointsNearWidth(const SearchList& list, std::uint16_t axis, float value,
                                float tolerance, std::vector<std::size_t>& indices)
{
    indices.clear();
    // A value of 100 with tolerance 0.1 gives h = 0.05 and accepts widths between 95 and 105.
    const float h = tolerance * 0.5f;
    const float low = (1.0f - h) * value;
    const float high = (1.0f + h) * value;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const float w = list[i].fWidth[axis];
        if (w > low && w < high) {
            indices.push_back(i);
        }
    }
    return indices.size();
}

} // namespace zel
