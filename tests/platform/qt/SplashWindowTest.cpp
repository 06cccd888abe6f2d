// The splash window on a private X server (Xvfb, started by the fixture and ended by its id):
// the picture shows unchanged, centred and without a frame; it closes at the tick after the main
// window exists and then calls back on the GUI thread; a click does nothing unless the option
// says so; and it repaints on its own thread while the test's thread runs no event loop at all.
// When it closes is the timing's business, tested on a fake clock with the program's timing.
#include "platform/qt/SplashWindow.h"
#include "app/Splash.h"
#include "tests/e2e/Processes.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace zel {
namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

class SplashWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = std::make_unique<test::ChildProcess>(std::vector<std::string>{
            "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
            std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24"});
        // Xvfb writes its display number once it accepts connections.
        if (const std::optional<std::string> number = s_server->ReadLine(20000)) {
            s_display = ":" + *number;
        }
    }
    static void TearDownTestSuite()
    {
        if (s_server) {
            s_server->Stop();
        }
        s_server.reset();
    }
    void SetUp() override
    {
        ASSERT_FALSE(s_display.empty()) << "Xvfb did not start: " << s_server->ErrorText();
        m_c = xcb_connect(s_display.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(m_c), 0);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    }
    void TearDown() override
    {
        if (m_c != nullptr) {
            xcb_disconnect(m_c);
        }
    }

    static SplashBehaviour Behaviour(std::uint16_t flags, std::uint32_t minimumMs = 30)
    {
        SplashSettings settings;
        settings.minimumMs = minimumMs;
        settings.flags = flags;
        auto timing = std::make_shared<SplashTiming>(settings);
        SplashBehaviour b;
        b.start = [timing](std::uint32_t now) { return timing->Start(now); };
        b.closeAtTick = [timing](std::uint32_t now, bool exists) {
            return timing->OnTimer(now, exists) == SplashTiming::Tick::Close;
        };
        b.pollMs = SplashTiming::kPollMs;
        b.closesOnInput = timing->ClosesOnInput();
        return b;
    }

    std::unique_ptr<SplashWindow> Show(SplashBehaviour behaviour,
                                       std::function<void()> onClosed = {})
    {
        return SplashWindow::Start(SplashPicture(), std::move(behaviour), std::move(onClosed),
                                   s_display);
    }

    // What the screen shows in the splash's rectangle, as RGB32.
    QImage ScreenAt(QRect rect)
    {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            m_c,
            xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root,
                          static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()),
                          static_cast<std::uint16_t>(rect.width()),
                          static_cast<std::uint16_t>(rect.height()), 0xFFFFFFFFu),
            nullptr);
        if (reply == nullptr) {
            return {};
        }
        QImage image(xcb_get_image_data(reply), rect.width(), rect.height(), rect.width() * 4,
                     QImage::Format_RGB32);
        QImage copy = image.copy();
        std::free(reply);
        return copy;
    }
    bool WindowExists(std::uint32_t window)
    {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr);
        const bool exists = a != nullptr;
        std::free(a);
        return exists;
    }
    void Press(std::uint32_t window)
    {
        xcb_button_press_event_t event{};
        event.response_type = XCB_BUTTON_PRESS;
        event.detail = 1;
        event.event = window;
        event.root = m_root;
        event.child = XCB_NONE;
        event.same_screen = 1;
        xcb_send_event(m_c, 0, window, XCB_EVENT_MASK_BUTTON_PRESS,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(m_c);
    }
    static QRect Centred()
    {
        return QRect((kScreenWidth - kSplashWidth) / 2, (kScreenHeight - kSplashHeight) / 2,
                     kSplashWidth, kSplashHeight);
    }
    // Polls the screen until the splash's rectangle shows the picture, at most `ms`.
    bool ShowsPicture(int ms)
    {
        const QImage picture = SplashPicture().convertToFormat(QImage::Format_RGB32);
        QElapsedTimer timer;
        timer.start();
        do {
            const QImage shown = ScreenAt(Centred());
            if (!shown.isNull() && shown == picture) {
                return true;
            }
        } while (timer.elapsed() < ms);
        return false;
    }

    static inline std::unique_ptr<test::ChildProcess> s_server;
    static inline std::string s_display;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
};

TEST_F(SplashWindowTest, ThePictureShowsCentredWithoutAFrameUntilTheMainWindowExists)
{
    bool calledBack = false;
    std::unique_ptr<SplashWindow> splash = Show(Behaviour(0), [&] { calledBack = true; });
    ASSERT_NE(splash, nullptr);
    const xcb_window_t window = splash->WindowId();

    xcb_get_geometry_reply_t* g =
        xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, window), nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(QRect(g->x, g->y, g->width, g->height), Centred());
    EXPECT_EQ(g->border_width, 0);
    std::free(g);
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->override_redirect, 1); // no frame, no placement by a window manager
    EXPECT_EQ(a->map_state, XCB_MAP_STATE_VIEWABLE);
    std::free(a);
    EXPECT_TRUE(ShowsPicture(5000));
    ScreenAt(Centred()).save(QStringLiteral(ZEL_ARTEFACT_DIR "/splash-on-screen.png"));

    splash->SetMainWindowExists();
    ASSERT_TRUE(splash->WaitClosed(10000));
    EXPECT_EQ(splash->Reason(), SplashWindow::CloseReason::Tick);
    EXPECT_FALSE(WindowExists(window));
    QElapsedTimer timer;
    timer.start();
    while (!calledBack && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_TRUE(calledBack) << "the close is reported on the GUI thread";
}

TEST_F(SplashWindowTest, AClickDoesNothingUnlessTheOptionSaysSo)
{
    struct Case {
        std::uint16_t flags;
        SplashWindow::CloseReason reason;
    };
    for (const Case& c : {Case{0, SplashWindow::CloseReason::Tick},
                          Case{kSplashCloseOnInput, SplashWindow::CloseReason::Input}}) {
        SCOPED_TRACE(c.flags);
        // A long minimum: only the click or the main window can close it in time.
        std::unique_ptr<SplashWindow> splash = Show(Behaviour(c.flags, 200));
        ASSERT_NE(splash, nullptr);
        Press(splash->WindowId());
        if (c.flags == 0) {
            // The press reaches the splash long before its first tick.
            splash->SetMainWindowExists();
        }
        ASSERT_TRUE(splash->WaitClosed(10000));
        EXPECT_EQ(splash->Reason(), c.reason);
    }
}

TEST_F(SplashWindowTest, ItRepaintsOnItsOwnThreadWhileTheMainThreadIsBusy)
{
    // The minimum is all ones: no timer, the window stays until it is destroyed.
    std::unique_ptr<SplashWindow> splash = Show(Behaviour(0, 0xFFFFFFFFu));
    ASSERT_NE(splash, nullptr);
    ASSERT_TRUE(ShowsPicture(5000));

    // Cover it with a white window, then take the cover away: only the splash's own thread can
    // paint the picture again, since this thread runs no event loop.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    const xcb_window_t cover = xcb_generate_id(m_c);
    const std::uint32_t values[] = {screen->white_pixel, 1};
    const QRect r = Centred();
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, cover, m_root, static_cast<std::int16_t>(r.x()),
                      static_cast<std::int16_t>(r.y()), static_cast<std::uint16_t>(r.width()),
                      static_cast<std::uint16_t>(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(m_c, cover);
    const QImage covered = ScreenAt(r);
    ASSERT_EQ(covered.pixelColor(10, 10), QColor(Qt::white));
    xcb_destroy_window(m_c, cover);
    xcb_flush(m_c);
    EXPECT_TRUE(ShowsPicture(5000));
    EXPECT_FALSE(splash->Closed());
}

TEST_F(SplashWindowTest, NoServerNoSplash)
{
    EXPECT_EQ(SplashWindow::Start(SplashPicture(), Behaviour(0), {}, ":4095"), nullptr);
}

} // namespace
} // namespace zel
