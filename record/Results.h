#pragma once
// Per-axis results of the two M² methods, computed by the analysis (DocumentData::FitAxis);
// run-time data, never stored. The ISO waist diameter is in mm, the Rayleigh one in µm.
namespace zel {

struct IsoResult {
    float fM2 = 0.0f;
    float fD0 = 0.0f;    // mm, waist diameter of the laser's beam
    float fZr = 0.0f;    // mm, Rayleigh length of the laser's beam
    float fTheta = 0.0f; // mrad, full divergence
    float fZ0 = 0.0f;    // mm from the laser output
};

struct RayleighResult {
    float fM2 = 0.0f;
    float fD0 = 0.0f;     // µm, waist diameter of the laser's beam
    float fZ0 = 0.0f;     // mm from the laser output
    float fZPlus = 0.0f;  // mm, copy of m_fRayZPlus
    float fZMinus = 0.0f; // mm, copy of m_fRayZMinus
    float fTheta = 0.0f;  // mrad, copy of m_fFocalDivergence
};

} // namespace zel
