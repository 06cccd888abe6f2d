#pragma once
// Test data for the record tests: an ideal beam sampled at ten distances, and a little-endian
// byte builder for measurement files assembled by hand, independent of the archive writer.
#include "record/DocumentData.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace zel::test {

// Fills the location list and both width lists with the widths (µm) of a beam whose focused
// waist of diameter `d0` mm lies `z0` mm behind the lens, at the distances 200 to 300 mm
// behind the lens without 250 (stage positions with the record's lens-to-head distance).
inline void FillIdealBeam(DocumentData& doc, double m2 = 1.5, double d0 = 0.1, double z0 = 250.0)
{
    const double pi = 4.0 * std::atan(1.0);
    const double lambda = doc.m_params.m_fWavelength * 1e-6;
    const double theta = 4.0 * m2 * lambda / (pi * d0);
    const double distances[10] = {200, 210, 220, 230, 240, 260, 270, 280, 290, 300};
    doc.m_params.m_lstPosition.clear();
    doc.m_params.m_lstWidth[0].clear();
    doc.m_params.m_lstWidth[1].clear();
    for (const double z : distances) {
        const double d = std::sqrt(d0 * d0 + theta * theta * (z - z0) * (z - z0));
        doc.m_params.m_lstPosition.push_back(
            static_cast<float>(z - doc.m_params.m_fLensScanHeadDistance));
        doc.m_params.m_lstWidth[0].push_back(static_cast<float>(d * 1000.0));
        doc.m_params.m_lstWidth[1].push_back(static_cast<float>(d * 1000.0));
    }
}

class Bytes {
public:
    Bytes& u8(std::uint8_t v)
    {
        data.push_back(v);
        return *this;
    }
    Bytes& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    Bytes& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
    Bytes& f64(double v)
    {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        return u32(static_cast<std::uint32_t>(bits)).u32(static_cast<std::uint32_t>(bits >> 32));
    }
    Bytes& raw(const std::string& s)
    {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& cls(std::uint16_t schema, const std::string& name = "CParameters")
    {
        return u16(0xFFFF).u16(schema).u16(static_cast<std::uint16_t>(name.size())).raw(name);
    }
    std::vector<std::uint8_t> data;
};

} // namespace zel::test

namespace zel::test {

// The ideal beam's locations and widths in a bare record.
inline void FillIdealBeamRecord(CParameters& p)
{
    DocumentData doc;
    doc.m_params.m_fLensScanHeadDistance = p.m_fLensScanHeadDistance;
    doc.m_params.m_fWavelength = p.m_fWavelength;
    FillIdealBeam(doc);
    p.m_lstPosition = doc.m_params.m_lstPosition;
    p.m_lstWidth[0] = doc.m_params.m_lstWidth[0];
    p.m_lstWidth[1] = doc.m_params.m_lstWidth[1];
}

} // namespace zel::test
