#pragma once
// The readings a Rayleigh run would have kept for the record's values of one axis, with the
// relative noise of one reading given: for tests of the Rayleigh σ and of where it travels.
#include "record/RayleighUncertainty.h"

#include <cmath>

namespace zel::test {

inline RayleighReadings ReadingsOf(const CParameters& p, int axis, double relativeNoise)
{
    RayleighReadings r;
    r.measured = true;
    r.count = 5;
    r.relativeNoise = relativeNoise;
    r.degreesOfFreedom = 100;
    r.focalDivergence = p.m_fFocalDivergence[axis];
    r.waistWidth = p.m_fRayWaistWidth[axis];
    r.zPlus = p.m_fRayZPlus[axis];
    r.zMinus = p.m_fRayZMinus[axis];
    r.targetWidth = r.waistWidth * std::sqrt(2.0f);
    r.plusWidth = r.minusWidth = r.targetWidth;
    return r;
}

} // namespace zel::test
