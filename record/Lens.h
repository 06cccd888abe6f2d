#pragma once
// A lens of the built-in table and its focal length at a wavelength from the glass's
// dispersion formula; the table itself (14 entries with their names).
#include <cstdint>
#include <string>
#include <vector>

namespace zel {

class CLens {
public:
    enum Material : std::int32_t { BK7 = 0, FusedSilica = 1, ZincSelenide = 2, UserDefined = 3 };

    // Takes the name of lens id `id` (1500 to 1513; empty for another); widens both floats to
    // double.
    CLens(std::uint32_t id, float nominalFocalLength, float radius, std::int32_t material);
    virtual ~CLens() = default;
    CLens(const CLens&) = default;
    CLens& operator=(const CLens&) = default;

    // Focal length in mm at `wavelength` nm; also kept in m_fFocalAtWavelength. 0 when the
    // formula gives no number (at a resonance of the glass); an infinite value is returned.
    float FocalLengthAt(float wavelength);

    std::uint32_t m_nID;
    std::string m_strName;
    double m_dNominalFocalLength; // mm
    double m_dRadius;             // mm; the focal length is R / (n - 1.0003)
    std::int32_t m_nMaterial;
    float m_fFocalAtWavelength = 0.0f;
    double m_dSellmeier[6] = {0, 0, 0, 0, 0, 0}; // B1 B2 B3 C1 C2 C3 of the material
};

// String id of entry 0, "User Defined", whose focal length is typed by the user.
inline constexpr std::uint32_t kUserDefinedLensId = 1500;
inline constexpr std::size_t kLensCount = 14;

// Appends the 14 entries of the lens table in table order; entry 0 takes `userFocalLength`.
void AppendLensTable(std::vector<CLens>& table, float userFocalLength);

} // namespace zel
