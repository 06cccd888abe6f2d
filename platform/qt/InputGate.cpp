/*
 * Pumps pending events during a long run while filtering the user's input to one window. Pump
 * closes the gate by installing an application-wide event filter, delivers what is queued and
 * posts a zero timer unless one is pending. That timer re-arms itself while a pump is active; once
 * it fires outside one, Release discards the leftover input and removes the filter. m_pumping
 * tells the two situations apart.
 */
#include "platform/qt/InputGate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace zel {

namespace {

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

InputGate::InputGate(QWidget* window) : m_window(window) {}

InputGate::~InputGate()
{
    if (m_closed) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

void InputGate::Pump(QWidget* allowed)
{
    Close();
    m_allowed = allowed;
    ++m_pumping;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --m_pumping;
    ReleaseLater();
}

void InputGate::Close()
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    QCoreApplication::instance()->installEventFilter(this);
    if (m_hold) {
        m_hold(true);
    }
}

void InputGate::ReleaseLater()
{
    if (m_releasePosted) {
        return;
    }
    m_releasePosted = true;
    // Fires at the next return to an event loop: inside the next pump (the run goes on), or in
    // the loop outside the run.
    QTimer::singleShot(0, this, [this] {
        m_releasePosted = false;
        if (m_pumping > 0) {
            ReleaseLater();
            return;
        }
        Release();
    });
}

void InputGate::Release()
{
    if (!m_closed) {
        return;
    }
    // What arrived after the last pump is dropped as well.
    m_allowed = nullptr;
    // Raised so that a release timer firing inside this call re-arms instead of entering Release a
    // second time. The filter is still installed here, which is what swallows the leftover input.
    ++m_pumping;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --m_pumping;
    m_closed = false;
    QCoreApplication::instance()->removeEventFilter(this);
    if (m_hold) {
        m_hold(false);
    }
}

bool InputGate::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sits on the application and so sees events for objects that are not widgets; this
    // test must come before the cast below.
    if (!m_closed || !watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    if (m_window == nullptr || widget->window() != m_window) {
        return false;
    }
    if (event->type() == QEvent::Close && widget == m_window) {
        event->ignore(); // the window stays until the run has ended
        return true;
    }
    if (!IsUserInput(event->type())) {
        return false;
    }
    // m_allowed turns null when its widget is destroyed, and from then on the window gets no user
    // input until the gate opens.
    const bool toAllowed =
        m_allowed != nullptr && (widget == m_allowed || m_allowed->isAncestorOf(widget));
    return !toAllowed;
}

} // namespace zel
