// The Aravis link against Aravis's own fake GigE Vision camera, a process of its own on an
// address of its own in a network namespace of the test (two fake cameras on one address alias
// silently, and the test may run beside others).
#include "instruments/camera/AravisCamera.h"
#include "instruments/camera/CameraHead.h"
#include "tests/e2e/LoopbackNamespace.h"
#include "tests/e2e/Processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace zel {
namespace {

constexpr const char* kAddress = "127.0.0.2";
constexpr const char* kCameraId = "Aravis-Fake-ZT01";

class AravisCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(test::EnterLoopbackNamespace({kAddress}, why)) << why;
    }

    // Starts the fake camera and waits until discovery sees it.
    void StartCamera(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{ZEL_TEST_ARV_FAKE_CAMERA, "-i", kAddress, "-s", "ZT01"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_camera = std::make_unique<test::ChildProcess>(args);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::string> seen = DiscoverAravisCameras();
            if (std::find(seen.begin(), seen.end(), kCameraId) != seen.end()) {
                return;
            }
            ASSERT_FALSE(m_camera->Wait(50).has_value()) << m_camera->ErrorText();
        }
        FAIL() << "the fake camera did not appear";
    }

    std::unique_ptr<test::ChildProcess> m_camera;
};

TEST_F(AravisCameraTest, OpensByIdInTheDeepestMonoFormatAndDeliversTriggeredFrames)
{
    StartCamera();
    std::unique_ptr<CameraDevice> camera = OpenAravisCamera(kCameraId);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->PixelFormat(), "Mono16");
    camera->SetExposureUs(2000.0);
    EXPECT_NEAR(camera->ExposureUs(), 2000.0, 1.0);
    camera->SetRegion({0, 0, 320, 240});
    camera->StartStream();
    std::uint64_t last = 0;
    for (int i = 0; i < 5; ++i) {
        CameraFrame frame;
        ASSERT_EQ(camera->TriggerFrame(3000, frame), FrameStatus::Complete) << i;
        EXPECT_EQ(frame.width, 320u);
        EXPECT_EQ(frame.height, 240u);
        EXPECT_EQ(frame.fullScale, 65535u);
        EXPECT_GT(frame.systemTimestampNs, last);
        last = frame.systemTimestampNs;
    }
    // A region taken while the stream runs: the frames hold it and say where it stands, and a
    // larger one from the sensor's corner comes after it.
    camera->SetRegion({100, 60, 200, 120});
    CameraFrame frame;
    ASSERT_EQ(camera->TriggerFrame(3000, frame), FrameStatus::Complete);
    EXPECT_EQ(frame.left, 100);
    EXPECT_EQ(frame.top, 60);
    EXPECT_EQ(frame.width, 200u);
    EXPECT_EQ(frame.height, 120u);
    EXPECT_EQ(frame.pixels.size(), 200u * 120u);
    camera->SetRegion({0, 0, 640, 480});
    ASSERT_EQ(camera->TriggerFrame(3000, frame), FrameStatus::Complete);
    EXPECT_EQ(frame.left, 0);
    EXPECT_EQ(frame.top, 0);
    EXPECT_EQ(frame.width, 640u);
    EXPECT_EQ(frame.height, 480u);
    EXPECT_EQ(camera->MissingPackets(), 0u);
    EXPECT_EQ(camera->LostFrames(), 0u);
}

TEST_F(AravisCameraTest, ACameraNotFoundIsNamedBesideTheOneSeen)
{
    StartCamera();
    CameraHead head("Aravis-Fake-NOPE", 0.0, OpenAravisCamera, DiscoverAravisCameras);
    std::string reason;
    EXPECT_FALSE(head.Ensure(reason));
    EXPECT_EQ(reason, "The camera Aravis-Fake-NOPE was not found. Cameras seen: " +
                          std::string(kCameraId) + ".");
}

TEST_F(AravisCameraTest, ACameraThatGoesAwayIsLostWithItsReason)
{
    StartCamera();
    CameraHead head(kCameraId, 0.0, OpenAravisCamera, DiscoverAravisCameras);
    std::string reason;
    ASSERT_TRUE(head.Ensure(reason)) << reason;
    CameraFrame frame;
    ASSERT_TRUE(head.Acquire(frame, reason)) << reason;
    m_camera->Kill();
    m_camera->Wait(5000);
    EXPECT_FALSE(head.Acquire(frame, reason));
    EXPECT_EQ(reason.rfind("The camera Aravis-Fake-ZT01 was lost: ", 0), 0u) << reason;
    EXPECT_FALSE(head.IsOpen());
}

TEST_F(AravisCameraTest, FramesMissingPacketsAreNeverUsed)
{
    // Every stream packet dropped: no frame is ever whole.
    StartCamera({"-r", "1000"});
    CameraHead head(kCameraId, 0.0, OpenAravisCamera, DiscoverAravisCameras);
    std::string reason;
    ASSERT_TRUE(head.Ensure(reason)) << reason;
    head.Device()->SetRegion({0, 0, 64, 64});
    CameraFrame frame;
    EXPECT_FALSE(head.Acquire(frame, reason));
    EXPECT_EQ(reason.rfind("No whole frame came from the camera Aravis-Fake-ZT01 in 4 tries", 0),
              0u)
        << reason;
    EXPECT_EQ(head.FramesTaken(), 4u);
}

} // namespace
} // namespace zel
