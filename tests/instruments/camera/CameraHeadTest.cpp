// The camera head's logic over a painted camera: the exposure search, the retriggers of frames
// that cannot be used, a lost camera, and a camera that is not found.
#include "instruments/camera/CameraHead.h"
#include "FakeCamera.h"

#include <gtest/gtest.h>

#include <memory>

namespace zel {
namespace {

using test::FakeCamera;
using test::FakeCameraState;

// Ties a CameraHead to a painted camera. The opener captures this and FakeCamera keeps a reference
// to state, so a rig must stay where it was built. The head is declared last: the members its
// opener reads exist before it and outlive it. Because state belongs to the rig, its trigger count
// and settings carry over when the head opens a second camera.
struct HeadRig {
    FakeCameraState state;
    int opens = 0;
    bool present = true;
    CameraHead head{"Fake-Camera-1", 5.5,
                    [this](const std::string&) -> std::unique_ptr<CameraDevice> {
                        ++opens;
                        return present ? std::make_unique<FakeCamera>(state) : nullptr;
                    },
                    [] {
                        return std::vector<std::string>{"Other-Camera-7", "Other-Camera-8"};
                    }};
};

struct ExposureCase {
    const char* name;
    // Peak counts above the background per µs: at 2.8 and 1000 µs the spot adds about 2800 to a
    // background of 40, some 0.69 of the full scale of 4095.
    double countsPerUs;
    double startUs;
    // Decides whether a dim beam can be found: at 0.0005 counts per µs, 1.0e7 µs gives 5000
    // counts, but 1.0e6 µs only 500.
    double highestUs;
    bool found;
    const char* reasonPart;
    // Cases that leave this out get the search's general limit; the saturated ones set a tighter
    // one.
    int mostFrames = kMaxExposureFrames;
};

TEST(CameraHeadTest, ExposureSearchBringsThePeakIntoRangeOrSaysWhyNot)
{
    const ExposureCase cases[] = {
        {"in range at once", 2.8, 1000.0, 1.0e6, true, ""},
        {"far too faint to start", 2.8, 10.0, 1.0e6, true, ""},
        // 68 times full scale: the saturated share of the spot gives the fall at once.
        {"saturated to start", 2.8, 100000.0, 1.0e6, true, "", 3},
        {"just saturated", 2.8, 1600.0, 1.0e6, true, "", 2},
        {"dim beam, long exposure", 0.0005, 1000.0, 1.0e7, true, ""},
        {"too faint at the longest", 0.0005, 1000.0, 1.0e6, false, "too faint"},
        {"too bright at the shortest", 1000.0, 1000.0, 1.0e6, false, "too bright"},
    };
    for (const ExposureCase& c : cases) {
        SCOPED_TRACE(c.name);
        HeadRig rig;
        rig.state.countsPerUs = c.countsPerUs;
        rig.state.highestUs = c.highestUs;
        std::string reason;
        ASSERT_TRUE(rig.head.Ensure(reason)) << reason;
        CameraFrame frame;
        EXPECT_EQ(rig.head.FindExposure(c.startUs, frame, reason), c.found) << reason;
        EXPECT_LE(rig.state.triggers, c.mostFrames);
        if (c.found) {
            const double share = PeakOf(frame).peak / frame.fullScale;
            EXPECT_GE(share, kPeakLowest);
            EXPECT_LE(share, kPeakHighest);
            // The fake camera does not fill in the frame's exposure, so this checks the head's own
            // record, and that the camera is left at the exposure of the frame returned.
            EXPECT_DOUBLE_EQ(frame.exposureUs, rig.state.exposureUs);
        } else {
            EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
        }
        // Every frame of the search counts in the account of exposures.
        EXPECT_EQ(rig.head.FramesTaken(), static_cast<std::uint64_t>(rig.state.triggers));
    }
}

TEST(CameraHeadTest, AFrameThatCannotBeUsedIsTriggeredAgainAtMostThreeTimes)
{
    using S = FrameStatus;
    struct Case {
        std::deque<S> script;
        bool acquired;
        int triggers;
    };
    // An empty script yields Complete, so three bad statuses are followed by a good fourth frame.
    // In the last case the Complete stands fifth and is not reached, as the head stops after four
    // triggers.
    const Case cases[] = {
        {{}, true, 1},
        {{S::MissingPackets, S::TimedOut, S::MissingPackets}, true, 4},
        {{S::MissingPackets, S::MissingPackets, S::MissingPackets, S::MissingPackets}, false, 4},
        {{S::TimedOut, S::TimedOut, S::TimedOut, S::TimedOut, S::Complete}, false, 4},
    };
    for (const Case& c : cases) {
        HeadRig rig;
        rig.state.script = c.script;
        CameraFrame frame;
        std::string reason;
        EXPECT_EQ(rig.head.Acquire(frame, reason), c.acquired) << reason;
        EXPECT_EQ(rig.state.triggers, c.triggers);
        if (!c.acquired) {
            EXPECT_NE(reason.find("No whole frame came from the camera Fake-Camera-1 in 4 tries"),
                      std::string::npos)
                << reason;
        } else {
            EXPECT_EQ(frame.pixels.size(), std::size_t{64} * 48);
        }
    }
}

TEST(CameraHeadTest, ALostCameraGivesItsReasonAndIsOpenedAgainWhenNeeded)
{
    HeadRig rig;
    // The third trigger throws, so the average of four frames breaks off midway.
    rig.state.loseAfter = 2;
    AveragedImage image;
    std::string reason;
    EXPECT_FALSE(rig.head.AcquireAverage(4, nullptr, image, reason));
    EXPECT_EQ(reason, "The camera Fake-Camera-1 was lost: the camera's control was lost");
    EXPECT_FALSE(rig.head.IsOpen());
    // The trigger count is still 2, so without this the reopened camera would be lost again at its
    // first trigger.
    rig.state.loseAfter = -1;
    ASSERT_TRUE(rig.head.AcquireAverage(2, nullptr, image, reason)) << reason;
    // The test does not call Ensure: AcquireAverage opened the camera both times.
    EXPECT_EQ(rig.opens, 2);
    EXPECT_EQ(image.frames, 2u);
}

TEST(CameraHeadTest, ACameraNotFoundIsNamedBesideTheCamerasSeen)
{
    HeadRig rig;
    rig.present = false;
    std::string reason;
    EXPECT_FALSE(rig.head.Ensure(reason));
    EXPECT_EQ(reason, "The camera Fake-Camera-1 was not found. Cameras seen: Other-Camera-7, "
                      "Other-Camera-8.");
    EXPECT_EQ(CameraNotFoundMessage("X-1", {}), "The camera X-1 was not found. No camera is seen.");
}

TEST(CameraHeadTest, AveragedFramesKeepTheMeanAndTheirTimeStamps)
{
    HeadRig rig;
    std::string reason;
    CameraFrame first;
    ASSERT_TRUE(rig.head.Acquire(first, reason));
    AveragedImage image;
    ASSERT_TRUE(rig.head.AcquireAverage(3, &first, image, reason)) << reason;
    // The frame passed in counts as the first of the three, so only two more are triggered. Stamps
    // are the trigger count times 1000000 ns, hence 1000000 and 3000000.
    EXPECT_EQ(rig.state.triggers, 3);
    EXPECT_EQ(image.firstStampNs, 1000000u);
    EXPECT_EQ(image.lastStampNs, 3000000u);
    // The painted frames are all alike, so the mean is each of them.
    for (std::size_t k = 0; k < first.pixels.size(); k += 97) {
        EXPECT_DOUBLE_EQ(image.counts[k], first.pixels[k]);
    }
    // The fake camera reports a pitch of 0.0, so the 5.5 given to the head's constructor is used.
    EXPECT_DOUBLE_EQ(rig.head.PixelPitchUm(), 5.5);
}

} // namespace
} // namespace zel
