#pragma once
// Whether a beam's clip-level widths mislead. On a beam that is no pure Gaussian (mode mixtures,
// multimode beams) the 13.5 % clip diameter is not the ISO 11146 second-moment diameter, and the
// M² fitted on clip-level widths is off, however small its σ. When the run kept its profiles
// (ProfileCompanion) the record's fit is compared with the same fit on their second moments.
// Plain C++; reads the record only.
#include "record/Parameters.h"

#include <string>

namespace zel {

struct ProfileCompanion;

struct WidthMethodCheck {
    // The record's widths are clip-level, the kept profiles give second-moment widths, and both
    // fits give M² with a σ.
    bool compared = false;
    // The two M² differ by more than 2 combined σ and by more than 1 %.
    bool misleads = false;
    double clipM2 = 0.0;
    double clipSigma = 0.0;
    double momentsM2 = 0.0;
    double momentsSigma = 0.0;
    double percent = 0.0; // the clip-level M² against the second moments', %
};

// The check for `axis` (0 X, 1 Y), both fits made as FitAxis makes them (weighted by 1/w² when
// `weighted`).
WidthMethodCheck CheckWidthMethod(const CParameters& record, const ProfileCompanion& profiles,
                                  int axis, bool weighted);

// "clip-level widths read this beam's M² 4.9 % high against its second moments (1.601 ±
// 0.004); 4 Sigma or the second moments are right for it"; empty unless the check misleads.
std::string WidthMethodVerdictText(const WidthMethodCheck& check);

// The widths a record's ISO fit stands on, as the profiler read them: "13.5 % clip diameters"
// or "4σ diameters".
const char* RecordWidthsName(const CParameters& record);

} // namespace zel
