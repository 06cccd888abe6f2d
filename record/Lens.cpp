/*
 * Supplies the list of known lenses and works out a lens's focal length at a wavelength from its
 * glass and its radius. AppendLensTable builds the entries, whose constructor looks up the name by
 * id. FocalLengthAt then computes the refractive index with the Sellmeier equation, and leaves
 * both the coefficients and the result in the lens object.
 */
#include "record/Lens.h"

#include <cmath>
#include <iterator>
#include <utility>

namespace zel {

namespace {

// B1, B2, B3, C1, C2, C3 of BK7, fused silica and zinc selenide. The C values are in µm²,
// except for zinc selenide, whose C values are resonance wavelengths in µm.
constexpr double kSellmeier[3][6] = {
    {1.03961212, 0.231792344, 1.01046945, 0.00600069867, 0.0200179144, 103.560653},
    {0.6961663, 0.4079426, 0.8974794, 0.004679148, 0.01351206, 97.934},
    {4.45813734, 0.467216334, 2.8956629, 0.200859853, 0.391371166, 47.1362108},
};

// The names of the lens table's entries by id, 1500 (the user-defined lens) to 1513; the
// program's string table holds the same texts under the same ids.
constexpr std::pair<std::uint32_t, const char*> kLensNames[] = {
    {1500, "User Defined"},          {1501, "UV  200mm LN-0101"}, {1502, "UV  400mm LN-0102"},
    {1503, "10.6um 7.5-in LN-0103"}, {1504, "VIS 100mm LN-0104"}, {1505, "NIR 100mm LN-0105"},
    {1506, "LIR 100mm LN-0106"},     {1507, "2um 400mm LN-0107"}, {1508, "VIS 200mm LN-0108"},
    {1509, "VIS 400mm LN-0109"},     {1510, "NIR 200mm LN-0110"}, {1511, "NIR 400mm LN-0111"},
    {1512, "LIR 200mm LN-0112"},     {1513, "LIR 400mm LN-0113"},
};
// A new lens needs a name here, a row in kLensTable and a higher kLensCount, or the build stops.
static_assert(std::size(kLensNames) == kLensCount);

// One row of the lens table. The row and not the id sets a lens's position: 1505 comes sixth,
// after 1509.
struct LensEntry {
    std::uint32_t id;
    float nominal;
    float radius;
    std::int32_t material;
};

// Entries 1 to 13; entry 0 is the user-defined lens.
constexpr LensEntry kLensTable[] = {
    {1501, 200.0f, 91.8f, CLens::FusedSilica},   {1502, 350.0f, 160.445f, CLens::FusedSilica},
    {1504, 100.0f, 51.68f, CLens::BK7},          {1508, 200.0f, 103.36f, CLens::BK7},
    {1509, 400.0f, 206.72f, CLens::BK7},         {1505, 100.0f, 51.68f, CLens::BK7},
    {1510, 200.0f, 103.36f, CLens::BK7},         {1511, 400.0f, 206.72f, CLens::BK7},
    {1506, 100.0f, 51.68f, CLens::BK7},          {1512, 200.0f, 103.36f, CLens::BK7},
    {1513, 400.0f, 206.72f, CLens::BK7},         {1507, 40.0f, 20.6f, CLens::BK7},
    {1503, 190.5f, 267.3f, CLens::ZincSelenide},
};
// The one added is the user-defined lens, which has no row.
static_assert(std::size(kLensTable) + 1 == kLensCount);

} // namespace

CLens::CLens(std::uint32_t id, float nominalFocalLength, float radius, std::int32_t material)
    : m_nID(id), m_dNominalFocalLength(nominalFocalLength), m_dRadius(radius), m_nMaterial(material)
{
    // An id without a match leaves the name as it was initialised.
    for (const auto& [nameId, name] : kLensNames) {
        if (nameId == id) {
            m_strName = name;
        }
    }
}

float CLens::FocalLengthAt(float wavelength)
{
    // The material number is the row index into kSellmeier, so the two orders must agree. Any
    // other material computes with the coefficients already in the lens.
    if (m_nMaterial >= BK7 && m_nMaterial <= ZincSelenide) {
        for (int i = 0; i < 6; ++i) {
            m_dSellmeier[i] = kSellmeier[m_nMaterial][i];
        }
    }
    // The wavelength comes in nm, while the coefficients need µm.
    const float micrometres = wavelength / 1000.0f;
    const double x = micrometres;
    const double L = x * x;
    const double b1 = m_dSellmeier[0];
    const double b2 = m_dSellmeier[1];
    const double b3 = m_dSellmeier[2];
    double c1 = m_dSellmeier[3];
    double c2 = m_dSellmeier[4];
    double c3 = m_dSellmeier[5];
    // Squares the resonance wavelengths to µm², to match L. The copies are squared, not the
    // members, so the stored values stay as in the table.
    if (m_nMaterial == ZincSelenide) {
        c1 *= c1;
        c2 *= c2;
        c3 *= c3;
    }
    // BK7 at 1000 nm has L = 1 and n² of about 2.2726, so n is about 1.5075; a radius of 51.68 mm
    // then gives 51.68 / 0.5072, or about 101.9 mm.
    const double n2 = ((b1 * L / (L - c1) + 1.0) + b2 * L / (L - c2)) + b3 * L / (L - c3);
    const double n = std::sqrt(n2);
    constexpr double kAir = static_cast<double>(1.0003f);
    const float f = static_cast<float>(1.0 / ((n - kAir) * (1.0 / m_dRadius)));
    // Where n² is negative its root is NaN, as for BK7 at 10000 nm with n² near −26; callers get 0
    // instead.
    m_fFocalAtWavelength = std::isnan(f) ? 0.0f : f;
    return m_fFocalAtWavelength;
}

// Entries already in `table` stay in front, so the user-defined lens is at index 0 only when the
// table starts empty.
void AppendLensTable(std::vector<CLens>& table, float userFocalLength)
{
    table.reserve(table.size() + kLensCount);
    table.emplace_back(kUserDefinedLensId, userFocalLength, 0.0f, CLens::UserDefined);
    for (const LensEntry& e : kLensTable) {
        table.emplace_back(e.id, e.nominal, e.radius, e.material);
    }
}

} // namespace zel
