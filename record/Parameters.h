#pragma once
// The measurement record: laser and lens set-up, measurement locations and widths, the last
// stored beam profile of each axis, scan-head settings, the Rayleigh method's raw values, the
// text fields and the date. Every per-axis field is an array of two, X first. Written to and
// read from the .zel file by Serialize (MeasurementFile.h for the class record and whole files).
#include "platform/oledate/OleDateTime.h"
#include "record/RecordEnums.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

class CArchive;
class MessageSink;

// Samples each stored profile array holds.
inline constexpr std::uint32_t kProfileCapacity = 32769;

// Scan-head settings at one location; stored bit for bit (16 bytes) in the file. A setting
// whose read failed holds -1.0 (filter, sampling resolution) or 65535 (gain).
struct ScanHeadSettings {
    float fFilter[2];
    std::uint16_t wGain[2];
    float fSamplingResolution;
};
static_assert(sizeof(ScanHeadSettings) == 16);

// One point measured by the automated searches: stage position (mm) and widths X, Y (µm).
struct structWidthSearch {
    float fPosition;
    float fWidth[2];
};
static_assert(sizeof(structWidthSearch) == 12);

class CParameters {
public:
    // The defaults of a new record, with both profile arrays of each axis allocated to
    // kProfileCapacity samples and zeroed. If memory runs out the program ends with
    // "The program doesn't have enough memory to run !".
    CParameters();

    // Copying is for scratch copies (a file is read into one and swapped in on success); a
    // move copies too, so every record keeps its full profile arrays.
    CParameters(const CParameters&) = default;
    CParameters& operator=(const CParameters&) = default;
    void Swap(CParameters& other) noexcept;

    // Writes the record body (storing archive) or reads it by the archive's object schema
    // (loading archive); an unsupported old schema is reported through `sink`.
    void Serialize(CArchive& ar, MessageSink& sink);
    void Store(CArchive& ar) const;
    // Reads the body of a record of `schema`. Fields the schema does not carry keep their
    // values. Raises CArchiveException on a short or damaged body, including a stored profile
    // longer than kProfileCapacity; the record may then be partly overwritten.
    void Load(CArchive& ar, std::uint16_t schema, MessageSink& sink);

    // Clears the measured data of the record's mode: the Rayleigh values in mode 3, otherwise
    // the stored profiles, waist widths, profile counts, centroids, width lists and settings.
    void ResetMeasurement();

    std::vector<float> m_lstPosition; // stage positions, mm, ascending
    std::vector<float> m_lstWidth[2]; // µm per location; -1.0 = not measured
    std::uint16_t m_wReserved = 10;
    float m_fWavelength = 633.0f;          // nm
    float m_fLaserLensDistance = 10.0f;    // mm
    float m_fLensScanHeadDistance = 30.0f; // mm, lens to scan head at stage position 0
    float m_fRepRate = 10.0f;              // kHz
    float m_fFocalLength = 200.0f;         // mm, at the current wavelength
    std::int32_t m_bPulsed = 0;            // BOOL; the report counts only 1 as pulsed
    float m_fRotationFrequency = 10.0f;    // Hz
    std::uint16_t m_wGain[2] = {0, 0};
    float m_fFilter[2] = {0.0f, 0.0f};
    float m_fSamplingResolution = 0.0f;
    float m_fCentroidZero[2] = {0.0f, 0.0f};
    std::uint32_t m_nProfilePoints[2] = {0, 0}; // valid samples, at most kProfileCapacity
    float m_fCentroid[2] = {0.0f, 0.0f};
    float m_fWaistWidth[2] = {0.0f, 0.0f};      // µm
    std::vector<float> m_pfProfileAmplitude[2]; // always kProfileCapacity samples
    std::vector<float> m_pfProfilePosition[2];  // always kProfileCapacity samples
    std::string m_strLaserType;                 // UTF-8
    std::string m_strOperator;                  // UTF-8
    COleDateTime m_dtMeasurement;
    std::int32_t m_bUsePreviousSettings = 0; // BOOL
    std::vector<ScanHeadSettings> m_lstSettings;
    std::int32_t m_nBeamWidthMethod = kWidthFourSigma; // BeamWidthMethod: 0 Slit, 1 4 Sigma
    std::uint16_t m_wMode = kModeIso;  // WorkingMode: 1 Alignment, 2 ISO M², 3 Rayleigh M²
    std::int32_t m_bProfilerShown = 0; // BOOL; not stored in the file
    float m_fRayWaistPosition[2] = {0.0f, 0.0f}; // mm
    float m_fRayWaistWidth[2] = {0.0f, 0.0f};    // µm
    float m_fRayZPlus[2] = {0.0f, 0.0f};         // mm
    float m_fRayZMinus[2] = {0.0f, 0.0f};        // mm
    float m_fRayDivergence[2] = {0.0f, 0.0f};    // mrad
    float m_fFocalDivergence[2] = {0.0f, 0.0f};  // mrad
    std::int32_t m_nLensIndex = 0;               // index into the lens table
    // Not stored in the file: the widths were taken with no lens in the beam (an offline fit of
    // a beam's own caustic). The ISO results are then those of the measured beam itself, its
    // waist in the positions' own frame, and the lens values are not used.
    bool m_bWithoutLens = false;
};

} // namespace zel
