/*
 * Pins the starting values of CParameters and DocumentData and what each reset wipes or keeps. A
 * document holds two sets of data: the record in m_params, and live buffers and current values
 * beside it. ClearResults picks by mode what it erases, ClearRayleighResults does the Rayleigh
 * part from another mode, and ClearProfiles empties the recorded profiles. The display accessors
 * choose between record and live data by the same m_wCurrentMode, so a wrong mode shows or clears
 * the wrong set.
 */
#include "record/DocumentData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace zel {
namespace {

// An empty vector also counts as all zero, so the defaults test checks the array sizes as well.
bool AllZero(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

TEST(NewRecord, Defaults)
{
    const CParameters p;
    EXPECT_TRUE(p.m_lstPosition.empty());
    EXPECT_TRUE(p.m_lstWidth[0].empty());
    EXPECT_TRUE(p.m_lstWidth[1].empty());
    EXPECT_TRUE(p.m_lstSettings.empty());
    EXPECT_EQ(p.m_wReserved, 10);
    EXPECT_EQ(p.m_fWavelength, 633.0f);
    EXPECT_EQ(p.m_fLaserLensDistance, 10.0f);
    EXPECT_EQ(p.m_fLensScanHeadDistance, 30.0f);
    EXPECT_EQ(p.m_fRepRate, 10.0f);
    EXPECT_EQ(p.m_fFocalLength, 200.0f);
    EXPECT_EQ(p.m_bPulsed, 0);
    EXPECT_EQ(p.m_fRotationFrequency, 10.0f);
    EXPECT_EQ(p.m_nBeamWidthMethod, 1);
    // The record's mode starts at 2, while the document's m_wCurrentMode starts at 1: they are two
    // separate fields and do not agree in a new document.
    EXPECT_EQ(p.m_wMode, 2);
    EXPECT_EQ(p.m_nLensIndex, 0);
    EXPECT_EQ(p.m_bUsePreviousSettings, 0);
    EXPECT_EQ(p.m_bProfilerShown, 0);
    EXPECT_EQ(p.m_dtMeasurement.m_dt, 0.0);
    EXPECT_EQ(p.m_dtMeasurement.GetStatus(), COleDateTime::valid);
    EXPECT_TRUE(p.m_strLaserType.empty());
    EXPECT_TRUE(p.m_strOperator.empty());
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_EQ(p.m_nProfilePoints[axis], 0u);
        // With 32769 entries the last index is 32768. The arrays have their full size from the
        // start, so their size says nothing about the number of points, which m_nProfilePoints
        // holds.
        EXPECT_EQ(p.m_pfProfileAmplitude[axis].size(), 32769u);
        EXPECT_EQ(p.m_pfProfilePosition[axis].size(), 32769u);
        EXPECT_TRUE(AllZero(p.m_pfProfileAmplitude[axis]));
        EXPECT_TRUE(AllZero(p.m_pfProfilePosition[axis]));
        EXPECT_EQ(p.m_wGain[axis], 0);
        EXPECT_EQ(p.m_fRayZPlus[axis], 0.0f);
    }
}

TEST(NewDocument, InitialValues)
{
    const DocumentData doc;
    EXPECT_EQ(doc.m_wCurrentMode, 1);
    EXPECT_FALSE(doc.m_bResultsReady);
    EXPECT_FALSE(doc.m_bWeightFit);
    EXPECT_EQ(doc.m_arrLens.size(), 14u);
    EXPECT_TRUE(doc.m_lstWidthSearch.empty());
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_EQ(doc.m_nProfileSamples[axis], 0u);
        // Unlike the record's arrays, the live buffers do not exist in a new document; a reader
        // must go by the sample count of 0 before touching the pointer.
        EXPECT_EQ(doc.m_pfProfileData[axis], nullptr);
        EXPECT_EQ(doc.m_pfProfilePositions[axis], nullptr);
    }
}

// A document with measured data of both methods and live data, to see what each reset keeps.
class Resets : public ::testing::Test {
protected:
    // Each value set here differs from its cleared state, so the tests can tell a wiped field from
    // a kept one. The four lists have ten entries each, one per location.
    void SetUp() override
    {
        CParameters& p = doc.m_params;
        for (int i = 0; i < 10; ++i) {
            p.m_lstPosition.push_back(100.0f + 10.0f * i);
            p.m_lstWidth[0].push_back(500.0f + i);
            p.m_lstWidth[1].push_back(600.0f + i);
            p.m_lstSettings.push_back({{1.0f, 2.0f}, {3, 4}, 5.0f});
        }
        p.m_bUsePreviousSettings = 1;
        for (int axis = 0; axis < 2; ++axis) {
            p.m_nProfilePoints[axis] = 100;
            p.m_pfProfileAmplitude[axis][5] = 7.0f;
            // This is the last element of the array, so a reset that stops one short would be
            // noticed.
            p.m_pfProfilePosition[axis][32768] = 8.0f;
            p.m_fWaistWidth[axis] = 400.0f;
            p.m_fCentroid[axis] = 3.0f;
            p.m_fRayWaistPosition[axis] = 120.0f;
            p.m_fRayZPlus[axis] = 130.0f;
            p.m_fFocalDivergence[axis] = 2.5f;
            doc.m_iso[axis].fM2 = 1.5f;
            doc.m_ray[axis].fM2 = 1.6f;
            doc.m_fFitWaistPosition[axis] = 250.0f;
            doc.m_nProfileSamples[axis] = 4;
            doc.m_pfProfileData[axis] = std::make_unique<float[]>(4);
            doc.m_pfProfilePositions[axis] = std::make_unique<float[]>(4);
            // make_unique already zeroes the new arrays; without the 9s a cleared buffer would
            // look the same as an untouched one.
            std::fill_n(doc.m_pfProfileData[axis].get(), 4, 9.0f);
            std::fill_n(doc.m_pfProfilePositions[axis].get(), 4, 9.0f);
            doc.m_fCurrentWidth[axis] = 321.0f;
        }
    }
    DocumentData doc;
};

// Every mode other than Rayleigh clears the ISO data; the reset between documents relies on it
// in the Alignment mode as in the ISO mode.
class ResetsOutsideRayleighMode : public Resets, public ::testing::WithParamInterface<int> {};

TEST_P(ResetsOutsideRayleighMode, ClearResultsRefillsTheWidthListsAndKeepsRayleighData)
{
    doc.m_wCurrentMode = static_cast<std::uint16_t>(GetParam());
    // Both mode fields are set so that the record and the document agree on the mode during the
    // reset.
    doc.m_params.m_wMode = static_cast<std::uint16_t>(GetParam());
    doc.ClearResults();
    const CParameters& p = doc.m_params;
    EXPECT_EQ(p.m_lstPosition.size(), 10u);
    for (int axis = 0; axis < 2; ++axis) {
        // The width lists are refilled, not emptied: the ten locations stay, and FitAxis answers
        // -2 when a width list has another length than the location list.
        EXPECT_EQ(p.m_lstWidth[axis], std::vector<float>(10, -1.0f));
        EXPECT_EQ(p.m_nProfilePoints[axis], 0u);
        EXPECT_TRUE(AllZero(p.m_pfProfileAmplitude[axis]));
        EXPECT_TRUE(AllZero(p.m_pfProfilePosition[axis]));
        EXPECT_EQ(p.m_fWaistWidth[axis], 0.0f);
        EXPECT_EQ(p.m_fCentroid[axis], 0.0f);
        EXPECT_EQ(doc.m_iso[axis].fM2, 0.0f);
        // The fitted waist position outlives this reset although M² is zeroed, so after
        // ClearResults it still describes the earlier fit.
        EXPECT_EQ(doc.m_fFitWaistPosition[axis], 250.0f);
        EXPECT_EQ(doc.m_ray[axis].fM2, 1.6f);
        EXPECT_EQ(p.m_fRayZPlus[axis], 130.0f);
        EXPECT_EQ(doc.m_pfProfileData[axis][0], 9.0f);
    }
    // The settings list and the flag for reusing it go together; a flag left at 1 would refer to
    // an empty list.
    EXPECT_TRUE(p.m_lstSettings.empty());
    EXPECT_EQ(p.m_bUsePreviousSettings, 0);
}

INSTANTIATE_TEST_SUITE_P(AlignmentAndIso, ResetsOutsideRayleighMode, ::testing::Values(1, 2));

TEST_F(Resets, ClearResultsInRayleighModeLeavesTheIsoDataAlone)
{
    doc.m_wCurrentMode = 3;
    doc.m_params.m_wMode = 3;
    // The same call as in the other modes, but with mode 3 it wipes the complementary set: the
    // Rayleigh inputs, the Rayleigh results and the live values go, while the lists, recorded
    // profiles and ISO results stay.
    doc.ClearResults();
    const CParameters& p = doc.m_params;
    EXPECT_EQ(p.m_lstPosition.size(), 10u);
    EXPECT_EQ(p.m_lstSettings.size(), 10u);
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_EQ(p.m_lstWidth[axis].size(), 10u);
        EXPECT_EQ(p.m_lstWidth[axis][0], axis == 0 ? 500.0f : 600.0f);
        EXPECT_EQ(p.m_nProfilePoints[axis], 100u);
        EXPECT_EQ(p.m_pfProfileAmplitude[axis][5], 7.0f);
        EXPECT_EQ(doc.m_iso[axis].fM2, 1.5f);
        EXPECT_EQ(p.m_fRayWaistPosition[axis], 0.0f);
        EXPECT_EQ(p.m_fRayZPlus[axis], 0.0f);
        EXPECT_EQ(p.m_fFocalDivergence[axis], 0.0f);
        EXPECT_EQ(doc.m_ray[axis].fM2, 0.0f);
        // Index 3 is the last of the four live samples, so the clearing has to cover the whole
        // buffer. The amplitudes are zeroed, but the positions beside them keep their 9s.
        EXPECT_EQ(doc.m_pfProfileData[axis][3], 0.0f);
        EXPECT_EQ(doc.m_pfProfilePositions[axis][3], 9.0f);
        EXPECT_EQ(doc.m_fCurrentWidth[axis], 0.0f);
    }
}

TEST_F(Resets, ClearRayleighResultsFromIsoModeRestoresTheMode)
{
    doc.m_wCurrentMode = 2;
    // Called in mode 2, this must clear the Rayleigh data and still leave both mode fields at 2;
    // otherwise the accessors would switch from the record to the live data afterwards.
    doc.ClearRayleighResults();
    EXPECT_EQ(doc.m_wCurrentMode, 2);
    EXPECT_EQ(doc.m_params.m_wMode, 2);
    EXPECT_EQ(doc.m_params.m_fRayZPlus[0], 0.0f);
    EXPECT_EQ(doc.m_ray[1].fM2, 0.0f);
    EXPECT_EQ(doc.m_iso[0].fM2, 1.5f);
    EXPECT_EQ(doc.m_params.m_lstWidth[0][0], 500.0f);
}

TEST_F(Resets, ClearProfilesKeepsTheSampleCounts)
{
    doc.ClearProfiles();
    for (int axis = 0; axis < 2; ++axis) {
        // ClearResults sets these counts to 0, whereas here 100 points remain, now with zero
        // amplitude and position. The waist width goes too, but the centroid stays.
        EXPECT_EQ(doc.m_params.m_nProfilePoints[axis], 100u);
        EXPECT_TRUE(AllZero(doc.m_params.m_pfProfileAmplitude[axis]));
        EXPECT_TRUE(AllZero(doc.m_params.m_pfProfilePosition[axis]));
        EXPECT_EQ(doc.m_params.m_fWaistWidth[axis], 0.0f);
        EXPECT_EQ(doc.m_params.m_fCentroid[axis], 3.0f);
    }
}

TEST_F(Resets, DisplayAccessorsShowTheRecordOnlyInIsoMode)
{
    // The live centroid gets a value of its own, -4 against 3 in the record, so the result shows
    // which source was read.
    doc.m_fCurrentCentroid[1] = -4.0f;
    for (const std::uint16_t mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        doc.m_wCurrentMode = mode;
        const bool iso = mode == 2;
        EXPECT_EQ(doc.GetDisplayCentroid(1), iso ? 3.0f : -4.0f);
        EXPECT_EQ(doc.GetDisplayWidth(1), iso ? 400.0f : 321.0f);
        EXPECT_EQ(doc.GetProfileCount(1), iso ? 100 : 4);
        // Pointers are compared, not contents: the accessor hands out the document's own buffer
        // without a copy, so what it returns depends on that buffer staying in place.
        EXPECT_EQ(doc.GetProfileAmplitude(1),
                  iso ? doc.m_params.m_pfProfileAmplitude[1].data() : doc.m_pfProfileData[1].get());
        EXPECT_EQ(doc.GetProfilePosition(1), iso ? doc.m_params.m_pfProfilePosition[1].data()
                                                 : doc.m_pfProfilePositions[1].get());
    }
    EXPECT_THROW(doc.GetDisplayWidth(2), std::out_of_range);
}

TEST(ComputeEllipticity, RatioOfSmallerToLarger)
{
    struct Case {
        float x, y, expected;
    };
    // The smaller width is divided by the larger whichever axis it is on: 300 and 200 give 0.667
    // in both orders. Two zero widths give 0, where a plain 0 / 0 would be NaN.
    const Case cases[] = {
        {300, 200, 200.0f / 300}, {200, 300, 200.0f / 300}, {250, 250, 1}, {0, 0, 0}, {0, 100, 0}};
    for (const Case& c : cases) {
        DocumentData doc;
        doc.m_fCurrentWidth[0] = c.x;
        doc.m_fCurrentWidth[1] = c.y;
        EXPECT_FLOAT_EQ(doc.ComputeEllipticity(), c.expected) << c.x << " " << c.y;
        // The ratio is also stored in the document, so the call changes state besides returning a
        // value.
        EXPECT_FLOAT_EQ(doc.m_fEllipticity, c.expected);
    }
}

} // namespace
} // namespace zel
