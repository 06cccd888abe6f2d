/*
 * Exercises the simulated profiler the way an automation client would: a member is looked up by
 * name, invoked with typed variants, and its results come back through references. The fixture
 * joins a beam model, a stage position the tests assign to, and a BenchProfiler that reads that
 * position through a callback. An operation reports refusal as a non-zero status in its VT_ERROR
 * result, while type errors and raised automation errors arrive as exceptions. After moving the
 * stage a test calls ObAsAutoFindForZel before it asks for widths, because the automatic window is
 * tied to where the beam was found.
 */
#include "sim/profiler/BenchProfiler.h"

#include "instruments/profiler/ProfilerInterface.h"
#include "platform/automation/ClassFactories.h"
#include "platform/automation/DispatchDriver.h"
#include "platform/automation/SafeArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel {
namespace {

// The two axes differ in all three values, so an answer worked out for the wrong axis shows up
// against the truth of the axis asked for.
OpticsSettings Optics()
{
    OpticsSettings s;
    s.axis[0] = {1.3, 1200.0, -50.0};
    s.axis[1] = {1.6, 900.0, 20.0};
    return s;
}

// Each test gets a fresh fixture, so gains, frequencies, ROIs and fault switches set in one test
// do not reach the next.
class BenchProfilerTest : public testing::Test {
protected:
    // The callback captures this and reads stageMm when it is called, not when it is built. A test
    // therefore moves the stage by plain assignment, with no call to the profiler.
    BenchProfilerTest()
        : profiler(std::make_shared<BenchProfiler>(optics, [this] { return stageMm; })),
          driver(profiler, false)
    {
    }

    DISPID Id(const std::string& name) const { return driver.GetIDOfName(name); }
    // Returns the operation's own status, where 0 means success. A wrong argument type, a missing
    // argument or a raised automation error leaves by COleException instead, so a test for those
    // needs EXPECT_THROW or a try block around this call.
    SCODE Call(const std::string& name, const std::vector<Variant>& args = {}) const
    {
        return driver.InvokeHelper(Id(name), DISPATCH_METHOD, VT_ERROR, args).GetError();
    }
    Variant Get(const std::string& name, VARTYPE type) const
    {
        return driver.GetProperty(Id(name), type);
    }
    // A put carries no status back. A refused put is therefore silent here, and a test has to read
    // the property again to see whether it was taken.
    void Put(const std::string& name, VARTYPE type, const Variant& v) const
    {
        driver.SetProperty(Id(name), type, v);
    }
    // Uses EXPECT rather than ASSERT because the gtest ASSERT macros can't be used in a function
    // that returns a value. After a failure the caller gets whatever v holds, which is -1 if the
    // operation wrote nothing.
    float ReadR4(const std::string& name, std::int16_t axis) const
    {
        float v = -1.0f;
        EXPECT_EQ(Call(name, {axis, Variant::Ref(&v)}), 0) << name;
        return v;
    }
    // A profile read as the client makes it: one-element placeholders passed by reference.
    SCODE ReadProfile(std::int16_t axis, float start, float end, std::int16_t step,
                      std::vector<float>& data, std::vector<float>& positions) const
    {
        // The placeholders have one element whatever the window size. The operation puts arrays of
        // the real length into these variants, so the counts are read after the call.
        Variant d(SafeArray(VT_R4, 1)), p(SafeArray(VT_R4, 1));
        const SCODE status =
            Call("ObAsReadProfile", {axis, start, end, step, Variant::Ref(&d), Variant::Ref(&p)});
        // On a refusal the caller's vectors keep their earlier contents, so a test must look at
        // the status before it trusts them.
        if (status == 0) {
            const SafeArray& da = d.GetArray();
            const SafeArray& pa = p.GetArray();
            EXPECT_EQ(da.ElementType(), VT_R4);
            EXPECT_EQ(pa.ElementType(), VT_R4);
            // The elements belong to the arrays inside the local variants, so they are copied out
            // before those go out of scope.
            data.assign(da.Data<float>(), da.Data<float>() + da.Count());
            positions.assign(pa.Data<float>(), pa.Data<float>() + pa.Count());
        }
        return status;
    }

    // Declared ahead of profiler and driver because members are initialised in declaration order:
    // the profiler is built from optics, and the driver from the profiler.
    BeamOptics optics{Optics()};
    // Stage position in millimetres, read by the profiler through its callback.
    double stageMm = 0.0;
    std::shared_ptr<BenchProfiler> profiler;
    COleDispatchDriver driver;
};

TEST_F(BenchProfilerTest, EveryOperationAnswersWithItsArgumentTypes)
{
    ASSERT_EQ(Call("ObAsAutoFindForZel"), 0);
    // Targets for the by-reference arguments, shared by many cases. The variants in the case list
    // hold their addresses, so they must outlive it. The loop below checks the statuses and not
    // the values written here.
    std::int16_t i2 = -99, i2b = -99;
    std::int32_t i4 = -99;
    float a = -99.0f, b = -99.0f;
    BOOL flag = 7;
    // Both start empty, so ObAsReadProfile has to accept a variant that holds no array yet. The
    // later cases that reuse var hand over the array left by an earlier one.
    Variant var, var2;
    const auto r4 = [&] { return Variant::Ref(&a); };
    // The C++ type of each argument picks its variant type: std::int16_t{1} goes as VT_I2,
    // std::int32_t{1} as VT_I4 and 0.0f as VT_R4.
    struct Case {
        const char* name;
        std::vector<Variant> args;
    };
    // The cases run in this order on one profiler, so earlier ones set the state for later ones.
    // An ROI is added to axis 0, updated and then deleted, and the queries of ROI 0 on axis 0 that
    // follow are still expected to succeed.
    const std::vector<Case> cases = {
        {"ObAsAutoFindForZel", {}},
        {"ObAsGetApertureLimits", {std::int16_t{1}, Variant::Ref(&a), Variant::Ref(&b)}},
        {"ObAsGetNumberOfROIs", {std::int16_t{0}, Variant::Ref(&i2)}},
        {"ObAsGetROI",
         {std::int16_t{0}, std::int16_t{0}, Variant::Ref(&a), Variant::Ref(&b),
          Variant::RefBool(&flag)}},
        {"ObAsReadProfile",
         {std::int16_t{0}, 0.0f, 9000.0f, std::int16_t{1}, Variant::Ref(&var),
          Variant::Ref(&var2)}},
        {"ObAsGetBeamWidth", {std::int16_t{0}, std::int16_t{0}, 13.5f, r4()}},
        {"ObAsGetBeamWidth4Sigma", {std::int16_t{1}, std::int16_t{0}, r4()}},
        {"ObAsGetCentroidPosition", {std::int16_t{1}, std::int16_t{0}, r4()}},
        {"ObAsGetGain", {std::int16_t{0}, Variant::Ref(&i2)}},
        {"ObAsSetGain", {std::int16_t{0}, std::int16_t{4}}},
        {"ObAsGetFilter", {std::int16_t{0}, r4()}},
        {"ObAsSetFilter", {std::int16_t{1}, 0.5f}},
        {"ObAsGetSamplingResolution", {std::int16_t{0}, r4()}},
        {"ObAsSetSamplingResolution", {1.0f}},
        {"ObAsGetRotationFrequency", {r4()}},
        {"ObAsSetRotationFrequency", {10.0f}},
        {"ObAsGetPulseFrequency", {r4()}},
        {"ObAsSetPulseFrequency", {10.0f}},
        {"ObAsSelectParameters", {std::int32_t{0x33}}},
        {"ObAsGetHeadCapabilities", {std::int32_t{1}, Variant::Ref(&var)}},
        {"ObAsGetNumDevices", {Variant::Ref(&i2)}},
        {"ObAsGetDeviceList", {Variant::Ref(&var)}},
        {"ObAsGetDeviceID", {Variant::Ref(&i2)}},
        {"ObAsSetDeviceID", {std::int16_t{0}}},
        {"ObAsAcquireSync1Rev", {}},
        {"ObAsAddROI", {std::int16_t{0}, 100.0f, 8000.0f, Variant::Bool(TRUE)}},
        {"ObAsUpdateROI",
         {std::int16_t{0}, std::int16_t{0}, 200.0f, 8800.0f, Variant::Bool(FALSE)}},
        {"ObAsDeleteROI", {std::int16_t{0}, std::int16_t{0}}},
        {"ObAsGetBeamEllipticity", {std::int16_t{0}, r4()}},
        {"ObAsGetBeamIrradiance", {std::int16_t{0}, std::int16_t{0}, r4()}},
        {"ObAsGetBeamWidth4SigmaRatio", {std::int16_t{0}, r4()}},
        {"ObAsGetBeamWidthRatio", {std::int16_t{0}, 50.0f, r4()}},
        {"ObAsGetCentroidSeparation", {std::int16_t{0}, std::int16_t{0}, r4()}},
        {"ObAsSetDivergenceMethod", {std::int16_t{0}, 200.0f, 0.0f}},
        {"ObAsGetDivergenceMethod", {Variant::Ref(&i2b), Variant::Ref(&a), Variant::Ref(&b)}},
        {"ObAsGetDivergenceParameter", {std::int16_t{1}, std::int16_t{0}, r4()}},
        {"ObAsGetGaussianFit",
         {std::int16_t{0}, std::int16_t{0}, Variant::Ref(&a), Variant::Ref(&b)}},
        {"ObAsGetMaxSamplingResolution", {r4()}},
        {"ObAsGetMeasuredRotationFreq", {r4()}},
        {"ObAsGetNumPwrCalibrations", {Variant::Ref(&i2)}},
        {"ObAsGetPowerCalibration", {std::int16_t{0}, Variant::Ref(&var)}},
        {"ObAsGetPeakPosition", {std::int16_t{0}, std::int16_t{0}, r4()}},
        {"ObAsGetPeakSeparation", {std::int16_t{0}, std::int16_t{0}, r4()}},
        {"ObAsGetPower", {std::int16_t{1}, r4()}},
        {"ObAsGetSelectedParameters", {Variant::Ref(&i4)}},
        {"ObAsGetTotalPower", {r4()}},
        {"ObAsSetUserClipLevel1", {20.0f}},
        {"ObAsSetUserClipLevel2", {80.0f}},
        {"ObAsGetUserClipLevel1", {r4()}},
        {"ObAsGetUserClipLevel2", {r4()}},
        {"ObAsIsSignalSaturated", {std::int16_t{0}, Variant::RefBool(&flag)}},
        {"ObAsRecompute", {}},
    };
    std::vector<std::string> covered;
    for (const Case& c : cases) {
        // A refusal is reported with the operation's name and the loop goes on, so one run shows
        // all operations that fail.
        EXPECT_EQ(Call(c.name, c.args), 0) << c.name;
        covered.push_back(c.name);
    }
    // Every declared method was called, and the bench serves exactly the declared members with
    // the declared types.
    EXPECT_EQ(profiler->MemberNames().size(), kProfilerMemberCount);
    for (const ProfilerMemberDeclaration& d : ProfilerInterface()) {
        if (d.kind == DispatchMemberKind::Method) {
            // Methods have to appear in the case list, so declaring a new method without adding a
            // case fails here. Properties are exercised further down.
            EXPECT_NE(std::find(covered.begin(), covered.end(), d.name), covered.end()) << d.name;
        }
        const DispatchMember* served = profiler->FindMember(d.name);
        // Fatal, because served is dereferenced in the lines that follow.
        ASSERT_NE(served, nullptr) << d.name;
        EXPECT_EQ(served->kind, d.kind) << d.name;
        EXPECT_EQ(served->parameters, d.parameters) << d.name;
        EXPECT_EQ(served->type, d.type) << d.name;
    }

    // A by-reference argument of another type is a type mismatch, not a silent write.
    double wrong = 0.0;
    EXPECT_THROW(Call("ObAsGetGain", {std::int16_t{0}, Variant::Ref(&wrong)}), COleException);
    // One argument where two are declared: a wrong count raises an error too, rather than
    // returning a status.
    EXPECT_THROW(Call("ObAsGetGain", {std::int16_t{0}}), COleException);
    DISPID id = 0;
    EXPECT_EQ(profiler->GetIDsOfNames("ObAsNoSuchThing", id), DISP_E_UNKNOWNNAME);
    // Names are matched without regard to case, while an unknown name is reported by the return
    // code and not by an exception.
    EXPECT_EQ(profiler->GetIDsOfNames("obasreadprofile", id), S_OK);

    // Properties by their types.
    const struct {
        const char* name;
        VARTYPE type;
        Variant value;
    } props[] = {
        {"ObAsDataAcquisition", VT_BOOL, Variant::Bool(TRUE)},
        {"ObAsPulsedMode", VT_BOOL, Variant::Bool(TRUE)},
        {"ObAsShowWindow", VT_BOOL, Variant::Bool(FALSE)},
        {"ObAsTrackGain", VT_BOOL, Variant::Bool(TRUE)},
        {"ObAsTrackFilter", VT_BOOL, Variant::Bool(TRUE)},
        {"ObAsAutoROI", VT_BOOL, Variant::Bool(FALSE)},
        {"ObAsMultiROIMode", VT_BOOL, Variant::Bool(TRUE)},
        {"ObAsGaussFitMethod", VT_I2, Variant(std::int16_t{2})},
        {"ObAsMagnificationFactor", VT_R4, Variant(2.5f)},
        {"ObAsRailLength", VT_R4, Variant(750.0f)},
    };
    for (const auto& p : props) {
        // The property keeps its new value after the put, so the get that follows proves both
        // directions with the declared type.
        Put(p.name, p.type, p.value);
        EXPECT_EQ(Get(p.name, p.type), p.value) << p.name;
        EXPECT_EQ(profiler->GetIDsOfNames(p.name, id), S_OK);
    }
    for (const ProfilerMemberDeclaration& d : ProfilerInterface())
        EXPECT_NE(profiler->GetIDsOfNames(d.name, id), DISP_E_UNKNOWNNAME) << d.name;
}

TEST_F(BenchProfilerTest, ArraysComeBackInTheVariantsTheCallerPassed)
{
    // Capability lists: variants holding I2 (the gains) and R4 (the rotation frequencies).
    Variant caps(SafeArray(VT_VARIANT, 1));
    ASSERT_EQ(Call("ObAsGetHeadCapabilities", {std::int32_t{1}, Variant::Ref(&caps)}), 0);
    ASSERT_EQ(caps.vt(), VT_ARRAY | VT_VARIANT);
    // Without this an empty list would pass the loop below without a single check.
    ASSERT_GT(caps.GetArray().Count(), 0u);
    for (ULONG i = 0; i < caps.GetArray().Count(); ++i)
        EXPECT_EQ(caps.GetArray().Data<Variant>()[i].vt(), VT_I2);
    // The same variant still holds the gains from the call before, so this also shows that an
    // earlier result is replaced and not appended to.
    ASSERT_EQ(Call("ObAsGetHeadCapabilities", {std::int32_t{2}, Variant::Ref(&caps)}), 0);
    std::vector<float> hz;
    for (ULONG i = 0; i < caps.GetArray().Count(); ++i)
        hz.push_back(caps.GetArray().Data<Variant>()[i].GetR4());
    EXPECT_EQ(hz, (std::vector<float>{2.5f, 5.0f, 10.0f, 20.0f}));
    // The bench answers lists 1 and 2 in this test, and an unknown list number is refused with a
    // status. Which status is left open.
    EXPECT_NE(Call("ObAsGetHeadCapabilities", {std::int32_t{3}, Variant::Ref(&caps)}), 0);

    // Device list: the caller's array of the right size is filled in place, with its lower
    // bound; any other variant is replaced by an array of the heads.
    profiler->SetHeads({1001, 2002, 3003});
    // Three elements with lower bound 5, so the valid indices are 5, 6 and 7. Data() counts from 0
    // whatever the bound is, which makes Data()[2] the element at index 7, the third head.
    Variant list(SafeArray(VT_UI4, 3, 5));
    ASSERT_EQ(Call("ObAsGetDeviceList", {Variant::Ref(&list)}), 0);
    EXPECT_EQ(list.GetArray().LowerBound(), 5);
    EXPECT_EQ(list.GetArray().Data<std::uint32_t>()[2], 3003u);
    Variant empty;
    ASSERT_EQ(Call("ObAsGetDeviceList", {Variant::Ref(&empty)}), 0);
    ASSERT_EQ(empty.vt(), VT_ARRAY | VT_UI4);
    ASSERT_EQ(empty.GetArray().Count(), 3u);
    EXPECT_EQ(empty.GetArray().Data<std::uint32_t>()[0], 1001u);
}

TEST_F(BenchProfilerTest, ReadProfileReturnsEveryStepthSampleOfTheWindow)
{
    std::vector<float> data, pos;
    ASSERT_EQ(ReadProfile(0, 0.0f, 9000.0f, 1, data, pos), 0);
    ASSERT_EQ(data.size(), 8192u); // 10 Hz: 8192 samples over the 9 mm aperture
    ASSERT_EQ(pos.size(), data.size());
    // Copies are kept because data and pos are overwritten by each later read, and the last part
    // of the test compares against this full frame of axis 0.
    const std::vector<float> all = data, allPos = pos;
    struct Case {
        float start, end;
        std::int16_t step;
    };
    // Samples lie 9000 / 8192, about 1.099 µm apart, so the window from 4321 to 4322 can hold one
    // sample at most. The window from -500 to 20000 overruns the aperture at both ends and is cut
    // to it: step 1000 then takes samples 0, 1000 and so on to 8000, nine in total.
    const Case cases[] = {{0.0f, 9000.0f, 8},
                          {1000.0f, 2000.0f, 1},
                          {1000.0f, 2000.0f, 3},
                          {4321.0f, 4322.0f, 1},
                          {-500.0f, 20000.0f, 1000}};
    for (const Case& c : cases) {
        ASSERT_EQ(ReadProfile(1, c.start, c.end, c.step, data, pos), 0) << c.start;
        ASSERT_EQ(pos.size(), data.size());
        ASSERT_FALSE(data.empty());
        // The same frame as the full read (acquisition is off), every step-th sample from the
        // first one inside the window.
        std::vector<float> wantData, wantPos;
        // Read again from axis 1, since the frame kept above belongs to axis 0.
        std::vector<float> fullData, fullPos;
        ASSERT_EQ(ReadProfile(1, 0.0f, 9000.0f, 1, fullData, fullPos), 0);
        std::size_t first = 0;
        // The search has no bound of its own and relies on some position reaching c.start. The
        // largest start in the table is 4321, well inside the 9000 µm aperture.
        while (fullPos[first] < c.start)
            ++first;
        // Both window edges count as inside. The step counts from the first sample in the window
        // and not from sample 0, so a step of 3 takes first, first + 3, first + 6 and so on.
        for (std::size_t i = first; i < fullPos.size() && fullPos[i] <= c.end; i += c.step) {
            wantData.push_back(fullData[i]);
            wantPos.push_back(fullPos[i]);
        }
        EXPECT_EQ(pos, wantPos) << c.start << ".." << c.end << " / " << c.step;
        EXPECT_EQ(data, wantData);
    }
    // The client's sizing: 8192 samples give a step of 8 and 1024 samples.
    ASSERT_EQ(
        ReadProfile(0, 0.0f, 9000.0f, static_cast<std::int16_t>(all.size() / 1000), data, pos), 0);
    EXPECT_EQ(data.size(), 1024u);
    // Neighbours in the thinned profile are eight samples apart, about 8.79 µm. Exact equality is
    // fair because both sides subtract the same two stored positions.
    EXPECT_EQ(pos[1] - pos[0], allPos[8] - allPos[0]);
    // Refused: a step below 1, a reversed window, a window without samples, a bad axis.
    EXPECT_EQ(ReadProfile(0, 0.0f, 9000.0f, 0, data, pos), kStatusInvalidArgument);
    EXPECT_EQ(ReadProfile(0, 5000.0f, 4000.0f, 1, data, pos), kStatusInvalidArgument);
    // This window lies wholly beyond the 9000 µm aperture. The one from -500 to 20000 above was
    // accepted because it overlaps the aperture.
    EXPECT_EQ(ReadProfile(0, 9500.0f, 9900.0f, 1, data, pos), kStatusInvalidArgument);
    EXPECT_EQ(ReadProfile(2, 0.0f, 9000.0f, 1, data, pos), kStatusInvalidArgument);
}

TEST_F(BenchProfilerTest, WidthsAndCentroidThroughTheInterface)
{
    const Truth truth = optics.GetTruth();
    // Shifts the beam on axis 1 only, so that the centroid check can't pass by returning the
    // middle of the aperture for both axes.
    profiler->WithHead([](ScanHead& h) { h.SetBeamCentreOffset(1, -700.0); });
    for (int axis = 0; axis < 2; ++axis) {
        // Five millimetres past this axis's own focus, so the expected width comes from the beam's
        // spread and not just from the waist.
        stageMm = truth.axis[axis].focusStageMm + 5.0;
        ASSERT_EQ(Call("ObAsAutoFindForZel"), 0);
        const std::int16_t ax = static_cast<std::int16_t>(axis);
        const double d = optics.DiameterAtStageUm(axis, stageMm);
        // The tolerances below are multiples of the sample spacing, so they follow the resolution
        // the head really uses.
        const float spacing = ReadR4("ObAsGetSamplingResolution", ax);
        float clip = 0.0f, sigma = 0.0f, half = 0.0f;
        ASSERT_EQ(Call("ObAsGetBeamWidth", {ax, std::int16_t{0}, 13.5f, Variant::Ref(&clip)}), 0);
        ASSERT_EQ(Call("ObAsGetBeamWidth", {ax, std::int16_t{0}, 50.0f, Variant::Ref(&half)}), 0);
        ASSERT_EQ(Call("ObAsGetBeamWidth4Sigma", {ax, std::int16_t{0}, Variant::Ref(&sigma)}), 0);
        // For a Gaussian profile the 4-sigma width equals the diameter at 1/e² of the peak, so it
        // is compared with d directly.
        EXPECT_NEAR(sigma, d, 1.5 * spacing) << axis;
        // A Gaussian of 1/e² diameter d is d * sqrt(ln(100 / p) / 2) wide at p percent of its
        // peak. At 13.5 % the factor is about 1.0006, since 1/e² is 13.53 %. At 50 % it is about
        // 0.589.
        EXPECT_NEAR(clip, d * std::sqrt(std::log(100.0 / 13.5) / 2), 1.5 * spacing) << axis;
        EXPECT_NEAR(half, d * std::sqrt(std::log(2.0) / 2), 1.5 * spacing) << axis;
        float centroid = 0.0f;
        ASSERT_EQ(Call("ObAsGetCentroidPosition", {ax, std::int16_t{0}, Variant::Ref(&centroid)}),
                  0);
        // The middle of the 9000 µm aperture is 4500, and the offset of -700 puts axis 1 at 3800.
        EXPECT_NEAR(centroid, axis == 0 ? 4500.0 : 3800.0, spacing) << axis;
        // ROI 0 is the automatic window around the beam.
        float start = 0.0f, end = 0.0f;
        BOOL flag = FALSE;
        ASSERT_EQ(Call("ObAsGetROI", {ax, std::int16_t{0}, Variant::Ref(&start), Variant::Ref(&end),
                                      Variant::RefBool(&flag)}),
                  0);
        EXPECT_NEAR(0.5 * (start + end), centroid, spacing);
        // The window is three beam diameters wide within 5 % of one diameter: for d = 1000 µm,
        // between 2950 and 3050.
        EXPECT_NEAR(end - start, 3.0 * d, 0.05 * d);
    }
    // Refused queries: an ROI that does not exist, a clip level outside (0, 100), no beam.
    float w = 0.0f;
    EXPECT_EQ(Call("ObAsGetBeamWidth4Sigma", {std::int16_t{0}, std::int16_t{1}, Variant::Ref(&w)}),
              kStatusInvalidArgument);
    EXPECT_EQ(Call("ObAsGetBeamWidth", {std::int16_t{0}, std::int16_t{0}, 0.0f, Variant::Ref(&w)}),
              kStatusInvalidArgument);
    // The offset puts the beam outside the aperture. Acquisition is off, so the last profile would
    // still show the beam; AcquireNow replaces it with one taken at the new offset.
    profiler->WithHead([](ScanHead& h) {
        h.SetBeamCentreOffset(0, 20000.0);
        h.AcquireNow();
    });
    // A valid question without an answer gets its own status, distinct from the invalid-argument
    // one used for a bad ROI or clip level.
    EXPECT_EQ(Call("ObAsGetBeamWidth", {std::int16_t{0}, std::int16_t{0}, 13.5f, Variant::Ref(&w)}),
              kStatusNoValue);
    EXPECT_EQ(Call("ObAsAutoFindForZel"), kStatusBeamNotFound);
}

TEST_F(BenchProfilerTest, SettingsReadBackAndInteract)
{
    // Writes a value and expects exactly the same float back. The pulse frequency belongs to the
    // whole head, so that pair is called without an axis and the axis parameter is ignored.
    const auto roundTrip = [&](const char* set, const char* get, std::int16_t axis, float value) {
        const bool perAxis = std::string(get) != "ObAsGetPulseFrequency";
        const std::vector<Variant> args =
            perAxis ? std::vector<Variant>{axis, value} : std::vector<Variant>{value};
        EXPECT_EQ(Call(set, args), 0) << set;
        float back = -1.0f;
        const std::vector<Variant> out = perAxis ? std::vector<Variant>{axis, Variant::Ref(&back)}
                                                 : std::vector<Variant>{Variant::Ref(&back)};
        EXPECT_EQ(Call(get, out), 0);
        EXPECT_EQ(back, value) << get;
    };
    roundTrip("ObAsSetFilter", "ObAsGetFilter", 1, 1.25f);
    roundTrip("ObAsSetPulseFrequency", "ObAsGetPulseFrequency", 0, 12.345f);
    std::int16_t gain = 0;
    ASSERT_EQ(Call("ObAsSetGain", {std::int16_t{1}, std::int16_t{16}}), 0);
    ASSERT_EQ(Call("ObAsGetGain", {std::int16_t{1}, Variant::Ref(&gain)}), 0);
    EXPECT_EQ(gain, 16);
    // Not every number is a gain: 16 is taken above and 3 is refused.
    EXPECT_EQ(Call("ObAsSetGain", {std::int16_t{1}, std::int16_t{3}}), kStatusInvalidArgument);
    std::int32_t mask = 0;
    ASSERT_EQ(Call("ObAsSelectParameters", {std::int32_t{0x33}}), 0);
    ASSERT_EQ(Call("ObAsGetSelectedParameters", {Variant::Ref(&mask)}), 0);
    EXPECT_EQ(mask, 0x33);

    // The client's initialisation: 10 Hz, then resolution 1.0, which the head can only do at
    // 9000 / 8192 µm.
    ASSERT_EQ(Call("ObAsSetRotationFrequency", {10.0f}), 0);
    // The request succeeds even though 1.0 µm is finer than the head can sample. The caller learns
    // the real spacing by reading it back.
    ASSERT_EQ(Call("ObAsSetSamplingResolution", {1.0f}), 0);
    EXPECT_FLOAT_EQ(ReadR4("ObAsGetSamplingResolution", 0), 9000.0f / 8192);
    // 20 Hz halves the samples: the resolution coarsens with it.
    ASSERT_EQ(Call("ObAsSetRotationFrequency", {20.0f}), 0);
    // 4096 samples at 20 Hz and 8192 at 10 Hz are the same 81920 samples a second, so doubling the
    // speed doubles the spacing from about 1.10 to 2.20 µm.
    EXPECT_FLOAT_EQ(ReadR4("ObAsGetSamplingResolution", 1), 9000.0f / 4096);
    // Pulsed mode at 20 Hz drops the rotation frequency to 10 Hz and keeps half the samples.
    Put("ObAsPulsedMode", VT_BOOL, Variant::Bool(TRUE));
    EXPECT_EQ(Get("ObAsPulsedMode", VT_BOOL).GetBool(), TRUE);
    float hz = 0.0f;
    ASSERT_EQ(Call("ObAsGetRotationFrequency", {Variant::Ref(&hz)}), 0);
    EXPECT_EQ(hz, 10.0f);
    EXPECT_FLOAT_EQ(ReadR4("ObAsGetSamplingResolution", 0), 9000.0f / 4096);
    // The same 20 Hz was accepted before pulsed mode was switched on, so the limit depends on the
    // mode. 7 Hz is not among the frequencies the head lists.
    EXPECT_EQ(Call("ObAsSetRotationFrequency", {20.0f}), kStatusInvalidArgument);
    EXPECT_EQ(Call("ObAsSetRotationFrequency", {7.0f}), kStatusInvalidArgument);
    float finest = 0.0f;
    ASSERT_EQ(Call("ObAsGetMaxSamplingResolution", {Variant::Ref(&finest)}), 0);
    // The finest possible spacing follows the mode too: half the samples at 10 Hz, so 2.20 µm
    // where continuous mode reached 1.10.
    EXPECT_FLOAT_EQ(finest, 9000.0f / 4096);
}

TEST_F(BenchProfilerTest, AcquisitionRefreshesTheProfile)
{
    std::vector<float> a, b, pa, pb;
    ASSERT_EQ(ReadProfile(0, 0.0f, 9000.0f, 1, a, pa), 0);
    ASSERT_EQ(ReadProfile(0, 0.0f, 9000.0f, 1, b, pb), 0);
    EXPECT_EQ(a, b); // acquisition off: the last profile stands
    Put("ObAsDataAcquisition", VT_BOOL, Variant::Bool(TRUE));
    ASSERT_EQ(ReadProfile(0, 0.0f, 9000.0f, 1, a, pa), 0);
    ASSERT_EQ(ReadProfile(0, 0.0f, 9000.0f, 1, b, pb), 0);
    EXPECT_NE(a, b); // a new, noisy profile at each read
    // The noise affects the readings but not the sample positions.
    EXPECT_EQ(pa, pb);
    // Widths follow the stage while acquiring.
    float near = 0.0f, far = 0.0f;
    stageMm = optics.GetTruth().axis[0].focusStageMm;
    ASSERT_EQ(Call("ObAsAutoFindForZel"), 0);
    ASSERT_EQ(
        Call("ObAsGetBeamWidth4Sigma", {std::int16_t{0}, std::int16_t{0}, Variant::Ref(&near)}), 0);
    // The beam has to be found again after the move: the automatic window is about three diameters
    // wide, and one left over from the focus could cut off the wider beam.
    stageMm += 100.0;
    ASSERT_EQ(Call("ObAsAutoFindForZel"), 0);
    ASSERT_EQ(
        Call("ObAsGetBeamWidth4Sigma", {std::int16_t{0}, std::int16_t{0}, Variant::Ref(&far)}), 0);
    EXPECT_GT(far, 2.0f * near);
}

TEST_F(BenchProfilerTest, HeadsAndSelection)
{
    std::int16_t n = 0, id = -1;
    ASSERT_EQ(Call("ObAsGetNumDevices", {Variant::Ref(&n)}), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(Call("ObAsGetDeviceID", {Variant::Ref(&id)}), 0);
    EXPECT_EQ(id, 0);

    profiler->SetHeads({11, 22, 33});
    ASSERT_EQ(Call("ObAsGetNumDevices", {Variant::Ref(&n)}), 0);
    EXPECT_EQ(n, 3);
    // A device id is an index into the list of heads, starting at 0, and not the serial number: 2
    // selects the head with serial 33.
    EXPECT_EQ(Call("ObAsSetDeviceID", {std::int16_t{2}}), 0);
    EXPECT_EQ(Call("ObAsGetDeviceID", {Variant::Ref(&id)}), 0);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(Call("ObAsSetDeviceID", {std::int16_t{3}}), kStatusInvalidArgument);
    // The refused index 3 leaves the earlier selection in place.
    EXPECT_EQ(profiler->SelectedHead(), 2);

    // No head attached: nothing to select and no data.
    profiler->SetHeads({});
    ASSERT_EQ(Call("ObAsGetNumDevices", {Variant::Ref(&n)}), 0);
    // Counting heads still succeeds with none attached, while operations that need a head answer
    // kStatusNoHead.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(Call("ObAsGetDeviceID", {Variant::Ref(&id)}), kStatusNoHead);
    std::vector<float> d, p;
    EXPECT_EQ(ReadProfile(0, 0.0f, 9000.0f, 1, d, p), kStatusNoHead);
    EXPECT_EQ(Call("ObAsAutoFindForZel"), kStatusNoHead);
}

TEST_F(BenchProfilerTest, FaultSwitches)
{
    std::vector<float> d, p;
    // A refused operation returns the switch's status and leaves the caller's variants alone.
    profiler->RefuseOperation("obasreadprofile", 0x77);
    Variant data(SafeArray(VT_R4, 1)), positions(SafeArray(VT_R4, 1));
    EXPECT_EQ(Call("ObAsReadProfile", {std::int16_t{0}, 0.0f, 9000.0f, std::int16_t{1},
                                       Variant::Ref(&data), Variant::Ref(&positions)}),
              0x77);
    // Still the placeholder's single element, so nothing was written before the refusal.
    EXPECT_EQ(data.GetArray().Count(), 1u);
    // Limited to a number of calls.
    profiler->RefuseOperation("ObAsAutoFindForZel", kStatusRefused, 1);
    EXPECT_EQ(Call("ObAsAutoFindForZel"), kStatusRefused);
    EXPECT_EQ(Call("ObAsAutoFindForZel"), 0);

    // An automation error: the server reports an exception naming the operation.
    profiler->RaiseOnOperation("ObAsGetBeamWidth", E_FAIL);
    float w = 0.0f;
    // A try block instead of EXPECT_THROW, because the error code and text of the exception are
    // checked as well.
    try {
        Call("ObAsGetBeamWidth", {std::int16_t{0}, std::int16_t{0}, 13.5f, Variant::Ref(&w)});
        ADD_FAILURE() << "no automation error";
    } catch (const COleDispatchException& e) {
        EXPECT_EQ(e.m_scError, E_FAIL);
        EXPECT_NE(e.GetErrorText().find("ObAsGetBeamWidth"), std::string::npos);
    }
    // On a property both get and put raise; a refused put is not taken.
    profiler->RaiseOnOperation("ObAsDataAcquisition");
    EXPECT_THROW(Get("ObAsDataAcquisition", VT_BOOL), COleException);
    EXPECT_THROW(Put("ObAsDataAcquisition", VT_BOOL, Variant::Bool(TRUE)), COleException);
    // Unlike a raised error, a refused put does not throw. Reading FALSE back is the sign that it
    // was not taken.
    profiler->RefuseOperation("ObAsPulsedMode");
    Put("ObAsPulsedMode", VT_BOOL, Variant::Bool(TRUE));
    EXPECT_EQ(Get("ObAsPulsedMode", VT_BOOL).GetBool(), FALSE);

    // Data and position arrays of different length, either way.
    profiler->ClearFaults();
    // The window holds about 91 samples, 100 µm at 1.099 µm each, so taking three positions away
    // still leaves plenty to compare.
    for (int extra : {-3, 2}) {
        profiler->SetPositionCountMismatch(extra);
        ASSERT_EQ(ReadProfile(0, 1000.0f, 1100.0f, 1, d, p), 0);
        // Signed arithmetic, because extra can be negative and sizes are unsigned.
        EXPECT_EQ(static_cast<long>(p.size()), static_cast<long>(d.size()) + extra);
        // An added position continues upwards, so the array stays ascending and only its length
        // gives the mismatch away.
        EXPECT_GT(p.back(), p[p.size() - 2]);
    }
    profiler->ClearFaults();
    ASSERT_EQ(ReadProfile(0, 1000.0f, 1100.0f, 1, d, p), 0);
    EXPECT_EQ(p.size(), d.size());
    Put("ObAsPulsedMode", VT_BOOL, Variant::Bool(TRUE));
    EXPECT_EQ(Get("ObAsPulsedMode", VT_BOOL).GetBool(), TRUE);
    // Refused calls are counted too: one refusal and one success make two.
    EXPECT_EQ(profiler->CallCount("ObAsAutoFindForZel"), 2);
}

TEST_F(BenchProfilerTest, CreatedByProgIdWhenRegistered)
{
    // The factory hands out the fixture's own profiler instead of making a new one. The
    // registration object lives to the end of the test, so the class is known when the client asks
    // for it.
    const ClassFactoryRegistration registration(kProfilerProgId,
                                                [this](const std::string&) { return profiler; });
    // A second driver, separate from the fixture's, so that the call below goes through the object
    // obtained by name.
    COleDispatchDriver client;
    ASSERT_TRUE(client.CreateDispatch("Tamrel-Orbelant"));
    std::int16_t n = 0;
    const Variant status = client.InvokeHelper(client.GetIDOfName("ObAsGetNumDevices"),
                                               DISPATCH_METHOD, VT_ERROR, {Variant::Ref(&n)});
    EXPECT_EQ(status.GetError(), 0);
    EXPECT_EQ(n, 1);
}

} // namespace
} // namespace zel
