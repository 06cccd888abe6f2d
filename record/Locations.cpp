// The document data's changes of the set-up by the user: the measurement locations, the
// wavelength and the lens, the alignment target's origin.
#include "record/DocumentData.h"

#include <algorithm>

namespace zel {

namespace {

// An index past the end is ignored, so one row number can be applied to lists of different
// lengths.
template <typename T> void EraseAt(std::vector<T>& list, std::size_t index)
{
    if (index < list.size()) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

// A width list may be shorter than the location list (a damaged file); never insert past it.
void InsertUnmeasured(std::vector<float>& widths, std::size_t index)
{
    const auto at = static_cast<std::ptrdiff_t>(std::min(index, widths.size()));
    widths.insert(widths.begin() + at, -1.0f);
}

bool InLensTable(const DocumentData& data, std::int32_t index)
{
    return index >= 0 && static_cast<std::size_t>(index) < data.m_arrLens.size();
}

} // namespace

// Keeps the positions ascending and gives the new location an unmeasured width at the same index
// on both axes. Returns that index, or nothing when the position is already listed.
std::optional<std::size_t> DocumentData::InsertLocation(float mm)
{
    std::vector<float>& positions = m_params.m_lstPosition;
    if (positions.empty()) {
        positions.push_back(mm);
        m_params.m_lstWidth[0].push_back(-1.0f);
        m_params.m_lstWidth[1].push_back(-1.0f);
        return 0;
    }
    std::size_t k = 0;
    // Stops at the first position not below `mm`, or at the last one. With 10, 20, 30, both 25 and
    // 35 stop at index 2; the comparison with 30 below then inserts 25 before it and appends 35
    // after it.
    while (mm > positions[k] && k + 1 < positions.size()) {
        ++k;
    }
    // Only an exactly equal float counts as a duplicate.
    if (mm == positions[k]) {
        return std::nullopt;
    }
    if (positions[k] > mm) {
        positions.insert(positions.begin() + static_cast<std::ptrdiff_t>(k), mm);
        InsertUnmeasured(m_params.m_lstWidth[0], k);
        InsertUnmeasured(m_params.m_lstWidth[1], k);
        return k;
    }
    positions.push_back(mm);
    m_params.m_lstWidth[0].push_back(-1.0f);
    m_params.m_lstWidth[1].push_back(-1.0f);
    return positions.size() - 1;
}

// The lists are tied together by index, so the same row must leave all of them.
void DocumentData::DeleteLocation(std::size_t row)
{
    EraseAt(m_params.m_lstPosition, row);
    EraseAt(m_params.m_lstWidth[0], row);
    EraseAt(m_params.m_lstWidth[1], row);
    EraseAt(m_params.m_lstSettings, row);
}

void DocumentData::DeleteAllLocations()
{
    m_params.m_lstPosition.clear();
    m_params.m_lstWidth[0].clear();
    m_params.m_lstWidth[1].clear();
    m_params.m_lstSettings.clear();
}

// The focal length depends on the wavelength, so the new value is stored before the update. With a
// lens index outside the table the old focal length stays.
void DocumentData::SetWavelength(float nm)
{
    m_params.m_fWavelength = nm;
    if (InLensTable(*this, m_params.m_nLensIndex)) {
        UpdateFocalLength();
    }
}

// The index is stored even when the table has no such lens; only the focal length update is then
// skipped.
void DocumentData::SelectLens(std::int32_t index)
{
    m_params.m_nLensIndex = index;
    if (InLensTable(*this, index)) {
        UpdateFocalLength();
    }
}

// Changes only the table's user-defined entry; the record's own focal length is not touched here.
void DocumentData::SetUserFocalLength(float mm)
{
    if (!m_arrLens.empty()) {
        m_arrLens[0].m_dNominalFocalLength = mm;
    }
}

void DocumentData::ZeroCentroids()
{
    for (int axis = 0; axis < 2; ++axis) {
        m_params.m_fCentroidZero[axis] = m_fCurrentCentroid[axis];
    }
}

} // namespace zel
