#pragma once
// The one-message pump of a long run on the user-interface thread: the window keeps repainting
// and its timers keep running, but of the user's input to the window only what goes to one
// control (the run's cancel button) is delivered; everything else is dropped, not kept for after
// the run. Other top-level windows (a message box the run shows) get their input as usual. The
// gate stays closed from the first pump until the event loop is back outside the run; then the
// input that arrived meanwhile is dropped and the gate opens.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace zel {

class InputGate final : public QObject {
public:
    // `window` is the top-level window whose input is held back.
    explicit InputGate(QWidget* window);
    ~InputGate() override;

    // Delivers what is pending (paints, timers, input to `allowed` and its children), with the
    // other input to the window dropped.
    void Pump(QWidget* allowed);
    bool Closed() const { return m_closed; }
    // Runs with true when the gate closes and with false when it opens again (the automation
    // server holds its calls meanwhile).
    void SetHoldHandler(std::function<void(bool)> hold) { m_hold = std::move(hold); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Close();
    void ReleaseLater();
    void Release();

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_allowed;
    std::function<void(bool)> m_hold;
    bool m_closed = false;
    int m_pumping = 0;
    bool m_releasePosted = false;
};

} // namespace zel
