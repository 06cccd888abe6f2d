/*
 * Puts a picture on the X server from a thread of its own and keeps it there until a tick, an
 * input event, a stop or a lost connection ends it. Start makes the wake pipe and the thread, then
 * blocks until Run has painted the window or given up. Run loops on poll, and Finish records why
 * the loop ended and queues the callback. The mutex guards the started, shown and reason fields,
 * the flags set across threads are atomic, and the destructor joins the thread before it closes
 * the pipe.
 */
#include "platform/qt/SplashWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace zel {

namespace {

// A steady clock cut to 32 bits, which wraps after about 49.7 days. Times are therefore compared
// by signed difference: from 0xFFFFFFF0, a tick 100 ms later is 0x54, and 0x54 − 0xFFFFFFF0 is
// still 100.
std::uint32_t NowMs()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The glyph of the standard arrow in the X cursor font.
constexpr std::uint16_t kLeftPointer = 68;

// Counts the zero bits below the mask's lowest set bit: 0x00FF0000 gives 16. An empty mask gives 0
// instead of looping forever.
int ShiftOf(std::uint32_t mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// The picture in the server's 32-bit pixel layout for `visual`, in its byte order.
std::vector<std::uint8_t> ServerPixels(const QImage& picture, const xcb_visualtype_t& visual,
                                       bool msbFirst)
{
    // The conversion makes each scan line an array of QRgb, which the cast below relies on.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(rgb.width()) * rgb.height() * 4);
    const int rs = ShiftOf(visual.red_mask);
    const int gs = ShiftOf(visual.green_mask);
    const int bs = ShiftOf(visual.blue_mask);
    std::size_t i = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb c = line[x];
            const std::uint32_t v = ((std::uint32_t(qRed(c)) << rs) & visual.red_mask) |
                                    ((std::uint32_t(qGreen(c)) << gs) & visual.green_mask) |
                                    ((std::uint32_t(qBlue(c)) << bs) & visual.blue_mask);
            // The bytes are written one by one, so the host's own byte order plays no part:
            // 0x00123456 goes out as 56 34 12 00, or as 00 12 34 56 when the server wants the most
            // significant byte first.
            for (int b = 0; b < 4; ++b) {
                const int byte = msbFirst ? 3 - b : b;
                out[i + b] = static_cast<std::uint8_t>(v >> (8 * byte));
            }
            i += 4;
        }
    }
    return out;
}

const xcb_visualtype_t* FindVisual(const xcb_screen_t& screen, xcb_visualid_t id)
{
    // Visuals are listed per depth, so both levels are walked. The pointer returned lies in the
    // connection's setup data and ends with the connection.
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem != 0;
         xcb_depth_next(&depths)) {
        for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem != 0;
             xcb_visualtype_next(&v)) {
            if (v.data->visual_id == id) {
                return v.data;
            }
        }
    }
    return nullptr;
}

bool HasZPixmap32(const xcb_setup_t& setup, std::uint8_t depth)
{
    // Depth and storage size differ: a 24-bit depth is commonly stored in 32 bits per pixel, and
    // the 4-byte pixels of ServerPixels need exactly that.
    for (auto f = xcb_setup_pixmap_formats_iterator(&setup); f.rem != 0; xcb_format_next(&f)) {
        if (f.data->depth == depth && f.data->bits_per_pixel == 32) {
            return true;
        }
    }
    return false;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    // Waits for the server's answer. The 0 asks for the atom to be created if it does not exist
    // yet; a failed request gives XCB_ATOM_NONE, and the reply is the caller's to free.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// Where the picture goes: the middle of Qt's primary screen when Qt itself talks to this X
// server, else the middle of the root window.
QPoint CentredOrigin(const xcb_screen_t& screen, QSize size)
{
    QRect area(0, 0, screen.width_in_pixels, screen.height_in_pixels);
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
        QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (const QScreen* primary = QGuiApplication::primaryScreen()) {
            // Qt's geometry is in logical pixels and X works in physical ones, hence the ratio. On
            // a 1920 × 1080 area at the origin, a 400 × 265 picture lands at 760, 407.
            const qreal ratio = primary->devicePixelRatio();
            const QRect g = primary->geometry();
            area = QRect(qRound(g.x() * ratio), qRound(g.y() * ratio), qRound(g.width() * ratio),
                         qRound(g.height() * ratio));
        }
    }
    return area.topLeft() +
           QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
}

} // namespace

std::unique_ptr<SplashWindow> SplashWindow::Start(const QImage& picture, SplashBehaviour behaviour,
                                                  std::function<void()> onClosed,
                                                  const std::string& display)
{
    if (picture.isNull()) {
        return nullptr;
    }
    std::unique_ptr<SplashWindow> splash(new SplashWindow());
    splash->m_behaviour = std::move(behaviour);
    splash->m_onClosed = std::move(onClosed);
    // Non-blocking, so the destructor's write cannot hang; close-on-exec, so programs started
    // meanwhile do not inherit the pipe.
    if (pipe2(splash->m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return nullptr;
    }
    // The behaviour, the callback and the pipe must be in place before this line, as the thread
    // reads them without the lock. It gets its own copies of the picture and the display name.
    splash->m_thread = std::thread(&SplashWindow::Run, splash.get(), picture, display);
    std::unique_lock lock(splash->m_mutex);
    splash->m_changed.wait(lock, [&] { return splash->m_started; });
    if (!splash->m_shown) {
        lock.unlock();
        return nullptr; // the destructor joins the thread, which has ended
    }
    return splash;
}

SplashWindow::~SplashWindow()
{
    // The flag is set before the byte is written, so the thread finds it when poll wakes. The byte
    // is never read, because the loop ends on that pass.
    m_stop = true;
    if (m_wake[1] != -1) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(m_wake[1], &byte, 1);
    }
    // The join comes before the pipe is closed, since the thread still polls its read end.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    for (int fd : m_wake) {
        if (fd != -1) {
            close(fd);
        }
    }
}

bool SplashWindow::WaitClosed(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_reason != CloseReason::None; });
}

SplashWindow::CloseReason SplashWindow::Reason() const
{
    std::lock_guard lock(m_mutex);
    return m_reason;
}

// The reason is stored before m_closed, so whoever sees Closed() return true also gets the final
// reason.
void SplashWindow::Finish(CloseReason reason)
{
    {
        std::lock_guard lock(m_mutex);
        m_started = true;
        m_reason = reason;
    }
    m_closed = true;
    m_changed.notify_all();
    // A stop from the destructor runs no callback. Otherwise a copy of it is queued to the
    // application object's thread, so it does not depend on this window still existing.
    if (m_onClosed && reason != CloseReason::Stopped) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, m_onClosed, Qt::QueuedConnection);
        }
    }
}

void SplashWindow::Run(QImage picture, std::string display)
{
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    // Even a failed xcb_connect returns a connection that has to be disconnected. Setting
    // m_started with m_shown still false wakes Start, which then returns null.
    const auto giveUp = [&] {
        xcb_disconnect(c);
        std::lock_guard lock(m_mutex);
        m_started = true;
        m_changed.notify_all();
    };
    if (xcb_connection_has_error(c) != 0) {
        giveUp();
        return;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto screens = xcb_setup_roots_iterator(setup);
    // The display name may select a screen: ":0.1" gives number 1, so one step is made.
    for (int i = 0; i < screenNumber && screens.rem != 0; ++i) {
        xcb_screen_next(&screens);
    }
    const xcb_screen_t* screen = screens.data;
    const xcb_visualtype_t* visual =
        screen != nullptr ? FindVisual(*screen, screen->root_visual) : nullptr;
    if (visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
        !HasZPixmap32(*setup, screen->root_depth)) {
        giveUp(); // a server without a true-colour 32-bit layout gets no splash
        return;
    }
    const std::vector<std::uint8_t> pixels =
        ServerPixels(picture, *visual, setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST);
    const auto width = static_cast<std::uint16_t>(picture.width());
    const auto height = static_cast<std::uint16_t>(picture.height());
    const QPoint origin = CentredOrigin(*screen, picture.size());

    const xcb_font_t cursorFont = xcb_generate_id(c);
    xcb_open_font(c, cursorFont, 6, "cursor");
    const xcb_cursor_t cursor = xcb_generate_id(c);
    // In the cursor font each shape is followed by its mask, hence glyph 69 beside 68. The colours
    // are a black foreground on a white background.
    xcb_create_glyph_cursor(c, cursor, cursorFont, cursorFont, kLeftPointer, kLeftPointer + 1, 0, 0,
                            0, 0xFFFF, 0xFFFF, 0xFFFF);

    const xcb_window_t window = xcb_generate_id(c);
    // In the order of their mask bits: background, override-redirect (no frame, no window
    // manager placement), events, cursor.
    const std::uint32_t values[] = {
        screen->black_pixel, 1,
        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS, cursor};
    xcb_create_window(
        c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(origin.x()),
        static_cast<std::int16_t>(origin.y()), width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        screen->root_visual,
        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_CURSOR, values);
    static constexpr char kTitle[] = "Zel";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof kTitle - 1, kTitle);
    const xcb_atom_t type = Atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t splashType = Atom(c, "_NET_WM_WINDOW_TYPE_SPLASH");
    if (type != XCB_ATOM_NONE && splashType != XCB_ATOM_NONE) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, type, XCB_ATOM_ATOM, 32, 1,
                            &splashType);
    }
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    xcb_map_window(c, window);
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);

    // The picture goes in bands that stay well inside the core protocol's request size.
    const std::uint32_t rowBytes = std::uint32_t(width) * 4;
    const auto paint = [&] {
        // A 400-pixel row takes 1600 bytes, so a band is 200000/1600 = 125 rows and 265 rows go
        // out as 125, 125 and 15. The minimum of one row keeps the loop below advancing for very
        // wide pictures.
        const std::uint16_t band = static_cast<std::uint16_t>(
            std::max<std::uint32_t>(1, 200000 / std::max<std::uint32_t>(rowBytes, 1)));
        for (std::uint16_t y = 0; y < height; y = static_cast<std::uint16_t>(y + band)) {
            const auto rows = static_cast<std::uint16_t>(std::min<int>(band, height - y));
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, width, rows, 0,
                          static_cast<std::int16_t>(y), 0, screen->root_depth, rows * rowBytes,
                          pixels.data() + std::size_t(y) * rowBytes);
        }
        xcb_flush(c);
    };
    // The window is on the server once a round trip has passed.
    xcb_get_input_focus_reply_t* sync =
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    std::free(sync);
    // Written before m_started is set under the lock, so the caller of Start can read it without
    // locking.
    m_windowId = window;
    paint();

    const std::uint32_t startMs = NowMs();
    const std::optional<std::uint32_t> first =
        m_behaviour.start ? m_behaviour.start(startMs) : std::optional<std::uint32_t>{};
    // Without a first delay no tick ever falls due, and only input, a stop or a lost connection
    // ends the loop.
    std::optional<std::uint32_t> nextTickMs;
    if (first) {
        nextTickMs = startMs + *first;
    }
    {
        std::lock_guard lock(m_mutex);
        m_started = true;
        m_shown = true;
    }
    m_changed.notify_all();

    CloseReason reason = CloseReason::None;
    while (reason == CloseReason::None) {
        // Requests still in xcb's buffer would otherwise wait there while poll sleeps.
        xcb_flush(c);
        int timeout = -1;
        if (nextTickMs) {
            // Signed difference: the 32-bit clock may wrap.
            const auto left = static_cast<std::int32_t>(*nextTickMs - NowMs());
            // An overdue tick gives 0; a negative timeout would make poll wait without limit.
            timeout = std::max(0, left);
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        poll(fds, 2, timeout);

        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            // The mask removes the top bit, which marks events sent by another client.
            switch (event->response_type & 0x7F) {
            case XCB_EXPOSE:
                // The count tells how many expose events of the series follow, so the whole
                // picture is repainted once, at the last one.
                if (reinterpret_cast<xcb_expose_event_t*>(event)->count == 0) {
                    paint();
                }
                break;
            case XCB_BUTTON_PRESS:
            case XCB_KEY_PRESS:
                if (m_behaviour.closesOnInput) {
                    reason = CloseReason::Input;
                }
                break; // otherwise a click does nothing
            default:
                break;
            }
            std::free(event);
        }
        // Checked after the events are drained, as reading them is what reveals a broken
        // connection.
        if (xcb_connection_has_error(c) != 0) {
            reason = CloseReason::ServerGone;
            break;
        }
        // A stop replaces an input reason found on the same pass, so the callback stays out.
        if (m_stop) {
            reason = CloseReason::Stopped;
            break;
        }
        if (reason == CloseReason::None && nextTickMs &&
            static_cast<std::int32_t>(NowMs() - *nextTickMs) >= 0) {
            // Without a closeAtTick function the first tick closes the window. Otherwise the next
            // tick is counted from now, so a late one does not cause a burst of catching up.
            if (!m_behaviour.closeAtTick || m_behaviour.closeAtTick(NowMs(), m_mainWindowExists)) {
                reason = CloseReason::Tick;
            } else {
                nextTickMs = NowMs() + m_behaviour.pollMs;
            }
        }
    }
    // With the server gone there is nobody to send these requests to. Finish comes after the
    // disconnect, so the window has been given up before the callback is queued.
    if (reason != CloseReason::ServerGone) {
        xcb_destroy_window(c, window);
        xcb_free_gc(c, gc);
        xcb_free_cursor(c, cursor);
        xcb_close_font(c, cursorFont);
        xcb_flush(c);
    }
    xcb_disconnect(c);
    Finish(reason);
}

} // namespace zel
