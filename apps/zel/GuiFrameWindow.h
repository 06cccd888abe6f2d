#pragma once
// The main window on screen: a window that cannot be resized, with a thin border, the title
// "Lorvane - <document name>", placed at the screen's origin and sized to the form it holds; one
// status pane repainted at once when its text changes; the 10 ms timer on the Qt event loop; the
// wait cursor; the busy popup (dialog 135); and the run's pump, which lets only the cancel
// button's input through. No Qt types in this header.
#include "app/MainFrame.h"

#include <functional>
#include <memory>
#include <string>

class QMainWindow;
class QWidget;

namespace zel {

class FormWidget;

class GuiFrameWindow final : public FrameWindow {
public:
    // `applicationTitle` is the title's first part ("Lorvane"); `documentName` is asked for the
    // rest whenever it may have changed; `closed` runs when the user closes the window.
    GuiFrameWindow(std::string applicationTitle, std::function<std::string()> documentName,
                   std::function<void()> closed);
    ~GuiFrameWindow() override;

    // The form shown in the window; the pump looks its controls up there. Null takes it out.
    void SetForm(FormWidget* form);
    // The window is resized to fit the form and its status bar exactly.
    void FitToForm();
    void RefreshTitle();
    QMainWindow* Window() const;
    // The status pane's text as shown.
    std::string PaneText() const;

    bool CreateStatusBar() override;
    void SetPaneText(const std::string& text) override;
    bool SetTimer(unsigned id, unsigned periodMs, std::function<void(unsigned)> onTick) override;
    void KillTimer(unsigned id) override;
    void DiscardQueuedTicks() override {}
    void Show(bool show) override;
    bool IsVisible() const override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    std::unique_ptr<BusyPopup> CreateBusyPopup() override;
    void Focus() override;
    void Sleep(unsigned milliseconds) override;
    void PumpOneFor(int controlId) override;
    // Runs with true when a run of the window starts pumping events and with false when it has
    // ended: the automation server holds its calls meanwhile.
    void SetRunHoldHandler(std::function<void(bool)> hold);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The title of the main window: the application's title, a dash and the document's name
// ("Untitled" when it has none).
std::string MainWindowTitle(const std::string& applicationTitle, const std::string& documentName);

} // namespace zel
