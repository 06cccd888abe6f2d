#pragma once
// The list of points measured by the automated searches (stage position, widths X and Y): sorted
// insertion without duplicate positions, the point of least width, and the points whose width
// lies near a value. Plain functions on the document's list.
#include "record/Parameters.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel {

using SearchList = std::vector<structWidthSearch>;

// Inserts the point in ascending order of position; a point already at `position` stays as it
// is and the new one is dropped.
void AddSearchPoint(SearchList& list, float position, const float widths[2]);

// The first point of least width of `axis`. The list must not be empty.
const structWidthSearch& MinWidthPoint(const SearchList& list, std::uint16_t axis);

// Fills `indices` (from index 0, replacing what it held) with the indices of the points whose
// width of `axis` lies strictly between (1 − h)·value and (1 + h)·value, h = tolerance / 2, all
// in single precision. Returns their number.
std::size_t FindPointsNearWidth(const SearchList& list, std::uint16_t axis, float value,
                                float tolerance, std::vector<std::size_t>& indices);

} // namespace zel
