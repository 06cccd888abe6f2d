// Reading and applying the acquisition settings: values kept only when the profiler takes them,
// rebuilt buffers and restored acquisition after a rotation frequency or sampling resolution
// change, the busy popup of the pulsed mode, and the guarded handling of automation errors.
#include "tests/instruments/profiler/ProfilerFixture.h"

#include <gtest/gtest.h>

namespace zel::test {
namespace {

using SettingsTest = ProfilerTest;

// Link() is taken here without a Connect() before it, so the connection has no profiler to ask.
// Reads then answer with a value that stands for failure, applies answer false, and both return
// before they touch the message box, the status line or the cursor.
TEST_F(SettingsTest, WithoutAProfilerReadsGiveMinusOneAndAppliesFail)
{
    ProfilerConnection link = Link();
    // The gain is an unsigned 16-bit value, so its minus one reads as 0xFFFF; the filter and the
    // resolution are floats and can hold -1.0f itself.
    EXPECT_EQ(link.ReadGain(0), 0xFFFF);
    EXPECT_EQ(link.ReadFilter(0), -1.0f);
    EXPECT_EQ(link.ReadSamplingResolution(0), -1.0f);
    EXPECT_FALSE(link.ApplyGain(0, 3));
    EXPECT_FALSE(link.ApplyFilter(0, 1.0f));
    EXPECT_FALSE(link.ApplySamplingResolution(1.0f));
    EXPECT_FALSE(link.ApplyRotationFrequency(20.0f));
    EXPECT_FALSE(link.ApplyPulsedMode(TRUE));
    EXPECT_FALSE(link.ApplyPulseFrequency(5.0f));
    EXPECT_FALSE(link.ApplyTrackGain(TRUE));
    EXPECT_FALSE(link.ApplyTrackFilter(TRUE));
    EXPECT_TRUE(messages.entries.empty());
    EXPECT_TRUE(status.texts.empty());
    EXPECT_EQ(cursor.begins, 0);
}

// A read hands back what the profiler says and leaves the state alone. The values given to the
// fake (12, 0.75 and 0.5) differ from those the state holds after connecting (5, 0.5 and 1.0), so
// a read that also stored its result would fail the state checks.
TEST_F(SettingsTest, ReadsAskTheProfilerAndStoreNothing)
{
    FakeProfiler& p = Connect();
    p.gain[1] = 12;
    p.filter[0] = 0.75f;
    p.samplingResolution = 0.5f;
    EXPECT_EQ(Link().ReadGain(1), 12);
    EXPECT_EQ(Link().ReadFilter(0), 0.75f);
    EXPECT_EQ(Link().ReadSamplingResolution(0), 0.5f);
    EXPECT_EQ(state.m_wCurrentGain[1], 5);
    EXPECT_EQ(state.m_fCurrentFilter[0], 0.5f);
    EXPECT_EQ(state.m_fCurrentSamplingResolution, 1.0f);

    // A refused call fails without raising an error. The read then gives the same minus one as
    // with no profiler, and no message box appears; a call listed in `raising` does bring one up.
    p.refused = {"ObAsGetGain", "ObAsGetFilter", "ObAsGetSamplingResolution"};
    EXPECT_EQ(Link().ReadGain(1), 0xFFFF);
    EXPECT_EQ(Link().ReadFilter(0), -1.0f);
    EXPECT_EQ(Link().ReadSamplingResolution(0), -1.0f);
    EXPECT_TRUE(messages.entries.empty());
}

TEST_F(SettingsTest, GainFilterAndTrackingAreKeptOnlyWhenTheProfilerTakesThem)
{
    FakeProfiler& p = Connect();
    EXPECT_TRUE(Link().ApplyGain(1, 8));
    EXPECT_EQ(p.gain[1], 8);
    EXPECT_EQ(state.m_wCurrentGain[1], 8);
    EXPECT_TRUE(Link().ApplyFilter(0, 0.125f));
    EXPECT_EQ(state.m_fCurrentFilter[0], 0.125f);

    // The gain was accepted as 8 and the filter as 0.125, so a refused 9 and a refused 0.5 must
    // leave exactly those values in the state. Storing before asking the profiler would break
    // this.
    p.refused = {"ObAsSetGain", "ObAsSetFilter"};
    EXPECT_FALSE(Link().ApplyGain(1, 9));
    EXPECT_EQ(state.m_wCurrentGain[1], 8);
    EXPECT_FALSE(Link().ApplyFilter(0, 0.5f));
    EXPECT_EQ(state.m_fCurrentFilter[0], 0.125f);

    EXPECT_TRUE(Link().ApplyTrackGain(TRUE));
    EXPECT_EQ(state.m_bTrackGain, TRUE);
    EXPECT_TRUE(Link().ApplyTrackFilter(TRUE));
    EXPECT_EQ(state.m_bTrackFilter, TRUE);
    // An ignored put reports no error and changes nothing, so it shows up only when the property
    // is read back. FALSE is asked for, TRUE comes back, and the apply answers false while the
    // state keeps TRUE.
    p.ignoredPuts = {"ObAsTrackGain", "ObAsTrackFilter"};
    EXPECT_FALSE(Link().ApplyTrackGain(FALSE));
    EXPECT_EQ(state.m_bTrackGain, TRUE) << "holds the read-back";
    EXPECT_FALSE(Link().ApplyTrackFilter(FALSE));
    EXPECT_EQ(state.m_bTrackFilter, TRUE);
    EXPECT_TRUE(messages.entries.empty());
}

// Success and the stored value are separate matters here: the repetition rate follows what the
// profiler reports, while the result tells whether that equals the value asked for.
TEST_F(SettingsTest, APulseFrequencyCountsOnlyWhenReadBackExactly)
{
    FakeProfiler& p = Connect();
    EXPECT_TRUE(Link().ApplyPulseFrequency(2.5f));
    EXPECT_EQ(data.m_params.m_fRepRate, 2.5f);

    // With rounding on, 7.4 is read back as 7.0. The call answers false because the two differ,
    // yet 7.0 is stored, since that is the frequency the profiler now runs at.
    p.roundPulseFrequency = true;
    EXPECT_FALSE(Link().ApplyPulseFrequency(7.4f));
    EXPECT_EQ(data.m_params.m_fRepRate, 7.0f);

    // A refused set gives nothing new to store, so the 7.0 of the previous step stays.
    p.refused = {"ObAsSetPulseFrequency"};
    EXPECT_FALSE(Link().ApplyPulseFrequency(9.0f));
    EXPECT_EQ(data.m_params.m_fRepRate, 7.0f);
}

// Asking for the frequency already in the parameters succeeds without a single call to the
// profiler. Acquisition is therefore not interrupted and no status text is shown.
TEST_F(SettingsTest, TheCurrentRotationFrequencyChangesNothing)
{
    FakeProfiler& p = Connect();
    ASSERT_TRUE(Link().SetAcquisition(TRUE));
    // Switching acquisition on has made calls of its own; clearing the list leaves just those made
    // by the apply.
    p.calls.clear();
    EXPECT_TRUE(Link().ApplyRotationFrequency(data.m_params.m_fRotationFrequency));
    EXPECT_TRUE(p.calls.empty());
    EXPECT_EQ(state.m_bAcquisitionOn, TRUE);
    EXPECT_TRUE(status.texts.empty());
}

// A successful change switches acquisition off, sets the frequency, reads back what the profiler
// altered with it, rebuilds the profile buffers and switches acquisition on again.
TEST_F(SettingsTest, ANewRotationFrequencyRebuildsTheBuffersAndRestoresAcquisition)
{
    FakeProfiler& p = Connect();
    ASSERT_TRUE(Link().SetAcquisition(TRUE));
    // The fake changes its sampling resolution by itself when the speed changes, so the state can
    // reach 4.0 only by reading the resolution again after the set.
    p.resolutionAfterChange = 4.0f;
    p.fullSamples[0] = p.fullSamples[1] = 8000; // the new speed samples differently
    // Reads made before the change must not count towards the four that the rebuild is expected to
    // make.
    p.profileReads.clear();

    EXPECT_TRUE(Link().ApplyRotationFrequency(20.0f));
    EXPECT_EQ(p.rotationFrequency, 20.0f);
    EXPECT_EQ(data.m_params.m_fRotationFrequency, 20.0f);
    EXPECT_EQ(state.m_fCurrentSamplingResolution, 4.0f);
    EXPECT_EQ(p.profileReads.size(), 4u);
    // The step thins the full profile: 8000 samples taken 8 apart leave the 1000 that are checked
    // next.
    EXPECT_EQ(state.m_wProfileStep, 8);
    EXPECT_EQ(data.m_nProfileSamples[0], 1000u);
    // Both sides are checked, the state's flag and the profiler's own property, because they could
    // drift apart if acquisition were restored in one place only.
    EXPECT_EQ(state.m_bAcquisitionOn, TRUE);
    EXPECT_EQ(p.properties["ObAsDataAcquisition"], Variant::Bool(TRUE));
    EXPECT_EQ(status.texts,
              (std::vector<std::string>{"Setting rotation frequency...", "Ready..."}));
    // One begin and a depth of zero mean that the whole change ran under a single wait cursor,
    // which was ended again.
    EXPECT_EQ(cursor.depth, 0);
    EXPECT_EQ(cursor.begins, 1);
    EXPECT_EQ(window.focus, 1);
    // The pause belongs to the error text; a successful change goes straight to "Ready...".
    EXPECT_TRUE(window.sleeps.empty());
}

// A refusal is an ordinary failure: the old frequency of 10 stays in the parameters and the
// profiler stays connected, but acquisition, switched off for the change, is not switched on
// again. A raised error would disconnect instead.
TEST_F(SettingsTest, ARefusedRotationFrequencyLeavesAcquisitionOff)
{
    FakeProfiler& p = Connect();
    ASSERT_TRUE(Link().SetAcquisition(TRUE));
    p.refused = {"ObAsSetRotationFrequency"};
    // The log is compared as a whole further down, so events from connecting and from starting
    // acquisition have to go first.
    log.events.clear();
    EXPECT_FALSE(Link().ApplyRotationFrequency(20.0f));
    EXPECT_EQ(data.m_params.m_fRotationFrequency, 10.0f);
    EXPECT_EQ(state.m_bAcquisitionOn, FALSE);
    EXPECT_TRUE(state.m_pProfiler);
    // The order matters to the user: ticks are discarded before anything is shown, the error text
    // stays up for 1000 before "Ready..." replaces it, and the cursor is restored last.
    EXPECT_EQ(log.events, (std::vector<std::string>{
                              "discard ticks", "cursor on", "status Setting rotation frequency...",
                              "status Error Setting rotation frequency...", "sleep 1000",
                              "status Ready...", "cursor off"}));
    // The focus is handed to the window after a successful change, not after a refused one.
    EXPECT_EQ(window.focus, 0);
}

// The two halves share one connection: the first change must leave acquisition on, because the
// second needs it on to show that a refusal leaves it off.
TEST_F(SettingsTest, ASamplingResolutionChangeRebuildsTheBuffersOrLeavesAcquisitionOff)
{
    FakeProfiler& p = Connect();
    ASSERT_TRUE(Link().SetAcquisition(TRUE));
    // With 3000 full samples the rebuilt step is 3, which again gives 1000 kept samples.
    p.fullSamples[1] = 3000;
    EXPECT_TRUE(Link().ApplySamplingResolution(0.25f));
    EXPECT_EQ(p.samplingResolution, 0.25f);
    EXPECT_EQ(state.m_fCurrentSamplingResolution, 0.25f);
    EXPECT_EQ(state.m_wProfileStep, 3);
    EXPECT_EQ(data.m_nProfileSamples[1], 1000u);
    EXPECT_EQ(state.m_bAcquisitionOn, TRUE);

    // The refused 2.0 leaves the accepted 0.25 in place. The profiler stays connected and no
    // message is shown, as with a refused rotation frequency.
    p.refused = {"ObAsSetSamplingResolution"};
    EXPECT_FALSE(Link().ApplySamplingResolution(2.0f));
    EXPECT_EQ(state.m_fCurrentSamplingResolution, 0.25f);
    EXPECT_EQ(state.m_bAcquisitionOn, FALSE);
    EXPECT_TRUE(state.m_pProfiler);
    EXPECT_TRUE(messages.entries.empty());
}

// Switching the mode can alter the rotation frequency and the sampling resolution as well, so both
// are read back into the parameters and the state.
TEST_F(SettingsTest, PulsedModeShowsTheBusyPopupWhileTheProfilerSwitches)
{
    FakeProfiler& p = Connect();
    p.resolutionAfterChange = 2.0f;
    p.rotationFrequency = 5.0f; // the profiler slowed down for pulsed lasers

    // The mode already matches, so the call succeeds at once, with no popup, cursor or status
    // text.
    EXPECT_TRUE(Link().ApplyPulsedMode(FALSE)) << "already off";
    EXPECT_EQ(popups.created, 0);
    EXPECT_TRUE(log.events.empty());

    EXPECT_TRUE(Link().ApplyPulsedMode(TRUE));
    EXPECT_EQ(data.m_params.m_bPulsed, TRUE);
    EXPECT_EQ(data.m_params.m_fRotationFrequency, 5.0f);
    EXPECT_EQ(state.m_fCurrentSamplingResolution, 2.0f);
    EXPECT_EQ(popups.texts, (std::vector<std::string>{"1086 Setting Pulsed Mode..."}));
    EXPECT_EQ(popups.alive, 0);
    EXPECT_FALSE(state.m_pBusyPopup);
    // The cursor comes on before the popup is shown, but the popup is the last to go, after the
    // status is back to "Ready..." and the cursor is off.
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"cursor on", "popup shown", "status Setting Pulsed Mode...",
                                        "status Ready...", "cursor off", "popup closed"}));
}

// The put is dropped without an error, so the failure is found by reading the mode back. The popup
// closes as on success; the difference is the error text and its pause before "Ready...".
TEST_F(SettingsTest, APulsedModeTheProfilerDoesNotTakeIsReported)
{
    FakeProfiler& p = Connect();
    p.ignoredPuts = {"ObAsPulsedMode"};
    EXPECT_FALSE(Link().ApplyPulsedMode(TRUE));
    EXPECT_EQ(data.m_params.m_bPulsed, FALSE) << "holds the read-back";
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"cursor on", "popup shown", "status Setting Pulsed Mode...",
                                        "status Error setting Pulsed Mode...", "sleep 1000",
                                        "status Ready...", "cursor off", "popup closed"}));
    EXPECT_EQ(popups.alive, 0);
}

// The guarded pattern: the error's text with no icon once the cursor and popup are gone, then
// acquisition off when it was on, otherwise disconnection; the rotation frequency and sampling
// resolution changes always disconnect.
TEST_F(SettingsTest, AutomationErrorsShowTheirTextThenSwitchOffOrDisconnect)
{
    struct Case {
        const char* what;
        // This names the one profiler member that raises an error; it need not be the call that
        // sets the value. ApplyPulseFrequency, for instance, is made to fail while reading its
        // value back.
        const char* raising;
        std::function<void(ProfilerConnection&)> call;
        // True for the operations that drop the connection whether or not acquisition was on.
        bool alwaysDisconnects;
    };
    const Case cases[] = {
        {"ReadGain", "ObAsGetGain", [](ProfilerConnection& l) { l.ReadGain(0); }, false},
        {"ReadFilter", "ObAsGetFilter", [](ProfilerConnection& l) { l.ReadFilter(1); }, false},
        {"ReadSamplingResolution", "ObAsGetSamplingResolution",
         [](ProfilerConnection& l) { l.ReadSamplingResolution(0); }, false},
        {"ApplyGain", "ObAsSetGain", [](ProfilerConnection& l) { l.ApplyGain(0, 1); }, false},
        {"ApplyFilter", "ObAsSetFilter", [](ProfilerConnection& l) { l.ApplyFilter(0, 1.0f); },
         false},
        {"ApplyTrackGain", "ObAsTrackGain", [](ProfilerConnection& l) { l.ApplyTrackGain(TRUE); },
         false},
        {"ApplyTrackFilter", "ObAsTrackFilter",
         [](ProfilerConnection& l) { l.ApplyTrackFilter(TRUE); }, false},
        {"ApplyPulseFrequency", "ObAsGetPulseFrequency",
         [](ProfilerConnection& l) { l.ApplyPulseFrequency(3.0f); }, false},
        {"ApplyPulsedMode", "ObAsGetRotationFrequency",
         [](ProfilerConnection& l) { l.ApplyPulsedMode(TRUE); }, false},
        {"ApplySamplingResolution", "ObAsSetSamplingResolution",
         [](ProfilerConnection& l) { l.ApplySamplingResolution(0.5f); }, true},
        {"ApplyRotationFrequency", "ObAsGetRotationFrequency",
         [](ProfilerConnection& l) { l.ApplyRotationFrequency(20.0f); }, true},
    };
    for (bool acquiring : {true, false}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (acquiring ? ", acquiring" : ", not acquiring"));
            // The parameters live as long as the fixture. A TRUE left by an earlier pass would
            // make ApplyPulsedMode(TRUE) return at once as already set, and nothing would raise.
            data.m_params.m_bPulsed = FALSE;
            FakeProfiler& p = Connect();
            if (acquiring) {
                ASSERT_TRUE(Link().SetAcquisition(TRUE));
            }
            // Clearing comes after acquisition is started, so the log holds just the events of the
            // call under test.
            log.events.clear();
            p.raising = {k.raising};
            ProfilerConnection link = Link();
            k.call(link);

            const std::string message = std::string("message Simulated failure in ") + k.raising;
            ASSERT_EQ(messages.entries.size(), 1u);
            EXPECT_EQ(messages.entries[0].type, MB_OK);
            const int shown = log.Find(message);
            // The position is the starting index of the loop below, so a message that was not
            // found has to end the test here.
            ASSERT_GE(shown, 0);
            // Nothing of the operation's own display outlives the message.
            for (std::size_t i = shown; i < log.events.size(); ++i) {
                EXPECT_NE(log.events[i], "cursor on");
                EXPECT_NE(log.events[i], "popup closed");
            }
            EXPECT_EQ(cursor.depth, 0);
            EXPECT_EQ(popups.alive, 0);
            EXPECT_FALSE(state.m_pBusyPopup);
            EXPECT_EQ(state.m_bAcquisitionOn, FALSE);
            // With acquisition on, an error in ApplyGain switches it off and keeps the profiler;
            // the same error with acquisition off disconnects. The two alwaysDisconnects cases
            // disconnect either way.
            const bool disconnected = k.alwaysDisconnects || !acquiring;
            EXPECT_EQ(!state.m_pProfiler, disconnected);
            if (!disconnected) {
                EXPECT_EQ(p.properties["ObAsDataAcquisition"], Variant::Bool(FALSE));
            }
            // Cases that keep the connection are disconnected here, so that the next pass starts
            // from a fresh Connect().
            Link().DisconnectProfiler();
        }
    }
}

// Both changes begin by switching acquisition off. If that first step raises, the profiler is
// disconnected and the change answers false, but without the message box that errors in the later
// steps bring up.
TEST_F(SettingsTest, AFailureWhileSwitchingAcquisitionOffEndsTheChangeQuietly)
{
    for (bool rotation : {true, false}) {
        FakeProfiler& p = Connect();
        ASSERT_TRUE(Link().SetAcquisition(TRUE));
        p.raising = {"ObAsDataAcquisition"};
        EXPECT_FALSE(rotation ? Link().ApplyRotationFrequency(20.0f)
                              : Link().ApplySamplingResolution(0.5f));
        EXPECT_FALSE(state.m_pProfiler);
        EXPECT_TRUE(messages.entries.empty());
        EXPECT_EQ(cursor.depth, 0);
        // The sum covers both setters, so one check serves either branch: the change stopped
        // before it reached the profiler's frequency or resolution.
        EXPECT_EQ(
            p.CallCount("ObAsSetRotationFrequency") + p.CallCount("ObAsSetSamplingResolution"), 0);
    }
}

} // namespace
} // namespace zel::test
