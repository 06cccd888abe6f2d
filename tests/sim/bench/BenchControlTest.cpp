/*
 * Reaches the bench's control object by member name through IDispatch, as a late-bound client
 * does, and checks the effect on the simulated instruments behind it. The fixture builds a
 * controller, a beam and a profiler that reads its stage position from the controller, then a
 * control object over them. A test either reads a property and compares it with its source, or
 * changes something through the control and looks for it in the controller or profiler. The
 * profiler is an IDispatch object too, so the same helper calls it directly.
 */
#include "sim/bench/BenchControl.h"
#include "tests/sim/controller/FakeBenchClock.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

class BenchControlTest : public ::testing::Test {
protected:
    // Invokes a member by name; DISP_E_EXCEPTION leaves the server's text in `m_error`.
    HRESULT Call(IDispatch& object, const std::string& name, WORD flags,
                 const std::vector<Variant>& args, Variant* result = nullptr)
    {
        // An unknown name returns here, before Invoke, and leaves `m_error` with the text of an
        // earlier call; read it only after a call that reached Invoke.
        DISPID id = 0;
        const HRESULT found = object.GetIDsOfNames(name, id);
        if (found != S_OK) {
            return found;
        }
        ExceptionInfo info;
        unsigned argErr = 0;
        const HRESULT hr = object.Invoke(id, flags, args, result, &info, &argErr);
        m_error = info.description;
        return hr;
    }
    Variant Get(const std::string& name)
    {
        // EXPECT, not ASSERT, because a function that returns a value cannot use the fatal form;
        // after a failure the test goes on with whatever `v` holds.
        Variant v;
        EXPECT_EQ(Call(*control, name, DISPATCH_PROPERTYGET, {}, &v), S_OK) << name;
        return v;
    }

    // The order of these members matters: the controller needs the clock, the profiler needs the
    // optics and the controller, and the control needs them all. Destruction runs the other way
    // round.
    test::FakeBenchClock clock;
    PtyController controller{clock, {1.0, 2000}};
    BeamOptics optics{OpticsSettings{}};
    BenchProfiler profiler{optics, [this] { return controller.PositionMm(); }};
    std::shared_ptr<DispatchTable> control =
        MakeBenchControl({controller, profiler, optics, "COM7"});
    std::string m_error;
};

TEST_F(BenchControlTest, ReadsTheStageAndTheTruth)
{
    EXPECT_EQ(Get("StageSteps").GetI4(), 2000);
    EXPECT_NEAR(Get("StagePosition").GetR8(), 2000 / Stage::kStepsPerMm, 1e-12);
    EXPECT_EQ(Get("UserBits").GetI4(), 6);
    EXPECT_EQ(Get("Truth").GetBstr(), TruthToJson(optics.GetTruth()));
    EXPECT_EQ(Get("TerminalPath").GetBstr(), controller.TerminalPath());
    EXPECT_EQ(Get("PortName").GetBstr(), "COM7");
    // Read-only: a put is refused by the table.
    EXPECT_NE(Call(*control, "StageSteps", DISPATCH_PROPERTYPUT, {Variant(std::int32_t(0))}), S_OK);
}

TEST_F(BenchControlTest, TheBusyAccountReadsAsJsonAndResets)
{
    // The move (10 to 12.5 s) and the revolution (12 to 12.75 s) overlap by half a second. Each
    // kind keeps its full length, but busy_s counts the overlap once: 2.75 s plus the exposure's
    // 0.25 s is 3.0 s, not the 3.5 s of a plain sum.
    controller.Account().Add(BusyAccount::Kind::move, 10.0, 12.5);
    controller.Account().Add(BusyAccount::Kind::revolution, 12.0, 12.75);
    controller.Account().Add(BusyAccount::Kind::exposure, 13.0, 13.25);
    EXPECT_EQ(Get("BusyAccount").GetBstr(),
              "{\"moves_s\":2.500000,\"homing_s\":0.000000,\"revolutions_s\":0.750000,"
              "\"exposures_s\":0.250000,\"line_s\":0.000000,\"busy_s\":3.000000,\"moves\":1,"
              "\"homings\":0,\"revolutions\":1,\"exposures\":1,\"bytes\":0,\"time_scale\":1}");
    ASSERT_EQ(Call(*control, "ResetBusyAccount", DISPATCH_METHOD, {}), S_OK);
    EXPECT_EQ(controller.Account().Figures().busySeconds, 0.0);
}

TEST_F(BenchControlTest, ControllerFaultsAreSwitchedByName)
{
    ASSERT_EQ(Call(*control, "SetControllerFault", DISPATCH_METHOD,
                   {Variant("fault-bit"), Variant::Bool(TRUE)}),
              S_OK);
    ASSERT_EQ(Call(*control, "SetControllerFault", DISPATCH_METHOD,
                   {Variant("garbage"), Variant::Bool(TRUE)}),
              S_OK);
    // The fault bit is the lowest user bit: 6 (binary 110) becomes 7 (binary 111).
    EXPECT_EQ(Get("UserBits").GetI4(), 7);
    EXPECT_EQ(Get("ControllerFaults").GetBstr(), "fault-bit,garbage");
    ASSERT_EQ(Call(*control, "SetControllerFault", DISPATCH_METHOD,
                   {Variant("garbage"), Variant::Bool(FALSE)}),
              S_OK);
    EXPECT_EQ(Get("ControllerFaults").GetBstr(), "fault-bit");

    EXPECT_EQ(Call(*control, "SetControllerFault", DISPATCH_METHOD,
                   {Variant("melted"), Variant::Bool(TRUE)}),
              DISP_E_EXCEPTION);
    EXPECT_EQ(m_error, "SetControllerFault: no controller fault 'melted'");

    ASSERT_EQ(Call(*control, "ClearControllerFaults", DISPATCH_METHOD, {}), S_OK);
    EXPECT_EQ(Get("ControllerFaults").GetBstr(), "");
    EXPECT_EQ(Get("UserBits").GetI4(), 6);
}

TEST_F(BenchControlTest, ProfilerFaultsAndHeadsReachTheProfiler)
{
    Variant status;
    ASSERT_EQ(Call(*control, "RefuseProfilerOperation", DISPATCH_METHOD,
                   {Variant("ObAsAcquireSync1Rev"), Variant(std::int32_t(0))}),
              S_OK);
    // A refused operation still succeeds as a call; the refusal stands in the returned status. A
    // raised one, below, fails the call itself with DISP_E_EXCEPTION.
    ASSERT_EQ(Call(profiler, "ObAsAcquireSync1Rev", DISPATCH_METHOD, {}, &status), S_OK);
    EXPECT_EQ(status.ConvertedTo(VT_I4).GetI4(), kStatusRefused);

    ASSERT_EQ(Call(*control, "RaiseOnProfilerOperation", DISPATCH_METHOD,
                   {Variant("ObAsRecompute"), Variant(std::int32_t(0))}),
              S_OK);
    EXPECT_EQ(Call(profiler, "ObAsRecompute", DISPATCH_METHOD, {}, &status), DISP_E_EXCEPTION);

    Variant calls;
    ASSERT_EQ(
        Call(*control, "ProfilerCallCount", DISPATCH_METHOD, {Variant("ObAsRecompute")}, &calls),
        S_OK);
    // The call that raised is counted as well.
    EXPECT_EQ(calls.GetI4(), 1);

    ASSERT_EQ(Call(*control, "ClearProfilerFaults", DISPATCH_METHOD, {}), S_OK);
    ASSERT_EQ(Call(profiler, "ObAsAcquireSync1Rev", DISPATCH_METHOD, {}, &status), S_OK);
    EXPECT_EQ(status.ConvertedTo(VT_I4).GetI4(), 0);

    ASSERT_EQ(Call(*control, "SetHeads", DISPATCH_METHOD, {Variant("41001,52002")}), S_OK);
    EXPECT_EQ(profiler.Heads(), (std::vector<std::uint32_t>{41001, 52002}));
    ASSERT_EQ(Call(*control, "SetHeads", DISPATCH_METHOD, {Variant("")}), S_OK);
    EXPECT_TRUE(profiler.Heads().empty());

    struct Case {
        const char* member;
        std::vector<Variant> args;
        const char* message;
    };
    // One bad entry rejects the whole list, and the message quotes the full text after the
    // member's name.
    const Case bad[] = {
        {"SetHeads", {Variant("41001,x")}, "SetHeads: '41001,x' is not a list of serial numbers"},
        {"SetHeads", {Variant("1,,2")}, "SetHeads: '1,,2' is not a list of serial numbers"},
        {"RefuseProfilerOperation",
         {Variant("Measure"), Variant(std::int32_t(0))},
         "RefuseProfilerOperation: 'Measure' is not a profiler operation"},
    };
    for (const Case& c : bad) {
        EXPECT_EQ(Call(*control, c.member, DISPATCH_METHOD, c.args), DISP_E_EXCEPTION);
        EXPECT_EQ(m_error, c.message);
    }
}

} // namespace
} // namespace zel
