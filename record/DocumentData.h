#pragma once
// The measurement data of the document: the record, the lens table, the search points, the
// results of both M² methods and the live profile data the profiler delivers, with the
// operations on them (focal length, resets, display accessors, the M² fit, ellipticity). The
// application's document derives from it; it knows nothing of views, instruments or messages.
#include "record/Lens.h"
#include "record/Parameters.h"
#include "record/ProfileCompanion.h"
#include "record/RayleighUncertainty.h"
#include "record/Results.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zel {

class DocumentData {
public:
    // A new record, the other fields at their initial values, then BuildLensTable.
    DocumentData();
    DocumentData(const DocumentData&) = delete;
    DocumentData& operator=(const DocumentData&) = delete;

    // Appends the 14 lens-table entries (entry 0 with the record's focal length); called once by
    // the constructor.
    void BuildLensTable();
    // Sets m_fFocalLength from the selected lens at the record's wavelength; raises
    // std::invalid_argument, changing nothing, when m_nLensIndex is outside the table.
    void UpdateFocalLength();
    // Clears results and measured data of the current mode (Rayleigh data in mode 3, otherwise
    // the ISO results, stored profiles and settings, with the width lists refilled with one -1.0
    // per location).
    void ClearResults();
    // Clears the Rayleigh-method data whatever the mode; both mode fields end equal to the mode
    // copy as it was.
    void ClearRayleighResults();
    // Zeroes the stored profiles and waist widths of both axes; the sample counts stay.
    void ClearProfiles();

    // The measurement locations (mm, ascending, none twice) with an unmeasured width (-1) per
    // axis for each. InsertLocation returns the row the position took, or nothing when it is
    // there already. A row outside the list deletes nothing.
    std::optional<std::size_t> InsertLocation(float mm);
    void DeleteLocation(std::size_t row);
    // No locations, widths or stored settings.
    void DeleteAllLocations();

    // The laser and lens set-up as the user changes it: the wavelength (nm) or the selected lens
    // (an index of the lens table), with the focal length of a lens from the table updated; the
    // nominal focal length (mm) of the user-defined lens, entry 0.
    void SetWavelength(float nm);
    void SelectLens(std::int32_t index);
    void SetUserFocalLength(float mm);
    // The beam-width method: 0 clip level, 1 4-sigma.
    void SetBeamWidthMethod(std::int32_t method) { m_params.m_nBeamWidthMethod = method; }
    void SetWeightedFit(bool weighted) { m_bWeightFit = weighted; }
    // The alignment target's origin becomes the current centroid of each axis.
    void ZeroCentroids();

    // What the displays show for `axis` (0 X, 1 Y): the record's stored values when the mode
    // copy is 2 (ISO), otherwise the live data. The live arrays may be null. Raise
    // std::out_of_range for an axis above 1.
    float GetDisplayCentroid(std::uint16_t axis) const;
    float GetDisplayWidth(std::uint16_t axis) const;
    std::int32_t GetProfileCount(std::uint16_t axis) const;
    const float* GetProfileAmplitude(std::uint16_t axis) const;
    const float* GetProfilePosition(std::uint16_t axis) const;

    // Computes the results of `axis` by the method of the mode copy (3: Rayleigh, otherwise the
    // ISO fit, weighted by 1/w² when `weighted`). Codes: 1 computed; -1 computed but M² < 1
    // (ISO); -2 width list and location list differ in length (ISO; ClearResults done);
    // -3 a result is not finite or M² is below 0.5, which no real beam reaches (ISO: m_iso of both
    // axes zeroed; Rayleigh: m_ray of both axes zeroed, the record's Rayleigh values kept); -4
    // fewer than three distinct distances or singular normal equations (ISO; the axis's results
    // unchanged, m_fFitWaistPosition 0). Raises std::out_of_range for an axis above 1.
    FitCode FitAxis(std::uint16_t axis, bool weighted);
    // Ratio of the smaller to the larger live width, 0 when it is not a number; kept in
    // m_fEllipticity.
    float ComputeEllipticity();

    CParameters m_params;
    std::vector<CLens> m_arrLens;
    std::vector<structWidthSearch> m_lstWidthSearch; // ascending positions, none twice
    IsoResult m_iso[2];
    RayleighResult m_ray[2];
    float m_fFitWaistPosition[2] = {0.0f, 0.0f}; // mm behind the lens
    bool m_bResultsReady = false;
    bool m_bWeightFit = false;
    std::uint16_t m_wCurrentMode = kModeAlignment; // the document's copy of the mode (WorkingMode)
    float m_fEllipticity = 0.0f;
    // Every ISO location's profiles as the run took them, for the second-moment widths; saved
    // beside the measurement file.
    ProfileCompanion m_profileCompanion;
    // A camera's ISO run: each location's integration-area crop and exposure (the companion's
    // image crops; "Use Previous Settings" reuses the exposures).
    ImageCrops m_imageCrops;

    // Live data. Both buffers of an axis are null with a count of 0, or both hold exactly
    // m_nProfileSamples floats.
    std::uint32_t m_nProfileSamples[2] = {0, 0};
    std::unique_ptr<float[]> m_pfProfileData[2];
    std::unique_ptr<float[]> m_pfProfilePositions[2];
    float m_fCurrentWidth[2] = {0.0f, 0.0f}; // µm, by the record's beam-width method
    float m_fWidth50[2] = {0.0f, 0.0f};      // µm, 50 % clip
    float m_fCurrentCentroid[2] = {0.0f, 0.0f};
    // The noise of the single readings of each axis's averages, pooled since the last reset
    // (a Rayleigh run resets it at its start), and what the last Rayleigh run measured beyond
    // the record (for its results' uncertainty).
    ReadingNoise m_readingNoise[2];
    RayleighReadings m_rayReadings[2];
    // The head's window (aperture, µm) per axis during the last run, for the record measured at
    // m_dHeadWindowStamp (the record's measurement time then).
    float m_fHeadWindowUm[2] = {0.0f, 0.0f};
    double m_dHeadWindowStamp = 0.0;
    // Per ISO location of the last run, list order: whether the profile's wings reached the
    // window's ends there (WingsReachTheEnds); for the record of m_dHeadWindowStamp.
    std::vector<bool> m_isoWingsReach[2];

private:
    FitCode FitIso(int axis, bool weighted);
    FitCode FitRayleigh(int axis);
};

} // namespace zel
