/*
 * Builds the on-screen frame and form and hands the rest of the platform's work to the headless
 * platform it contains, except the splash and the report, which it does itself. Frame and form go
 * out wrapped in trackers that write their address into the platform's slot and clear it on
 * destruction, so Frame() and Form() give null once the object is gone. The frame must come first,
 * because CreateForm looks for it in its slot. The slots are references into the platform, which
 * must therefore outlive both.
 */
#include "apps/zel/GuiPlatform.h"

#include "app/ZelDoc.h"
#include "platform/qt/SplashWindow.h"
#include "tools/plot/ReportPainter.h"

namespace zel {

namespace {

// The form, telling the platform when it goes.
class TrackedForm final : public FormHost {
public:
    TrackedForm(std::unique_ptr<GuiZelForm> form, GuiZelForm*& slot)
        : m_form(std::move(form)), m_slot(slot)
    {
        m_slot = m_form.get();
    }
    ~TrackedForm() override
    {
        // Cleared before the form is torn down, so nothing that runs during its destruction can
        // reach it through the slot.
        m_slot = nullptr;
        m_form.reset();
    }

private:
    std::unique_ptr<GuiZelForm> m_form;
    GuiZelForm*& m_slot;
};

class TrackedFrame final : public FrameWindow {
public:
    // `shown` runs whenever the frame is shown.
    TrackedFrame(std::unique_ptr<GuiFrameWindow> frame, GuiFrameWindow*& slot,
                 std::function<void()> shown)
        : m_frame(std::move(frame)), m_slot(slot), m_shown(std::move(shown))
    {
        m_slot = m_frame.get();
    }
    ~TrackedFrame() override { m_slot = nullptr; }

    bool CreateStatusBar() override { return m_frame->CreateStatusBar(); }
    void SetPaneText(const std::string& text) override { m_frame->SetPaneText(text); }
    bool SetTimer(unsigned id, unsigned periodMs, std::function<void(unsigned)> onTick) override
    {
        return m_frame->SetTimer(id, periodMs, std::move(onTick));
    }
    void KillTimer(unsigned id) override { m_frame->KillTimer(id); }
    void DiscardQueuedTicks() override { m_frame->DiscardQueuedTicks(); }
    void Show(bool show) override
    {
        m_frame->Show(show);
        if (show && m_shown) {
            m_shown();
        }
    }
    bool IsVisible() const override { return m_frame->IsVisible(); }
    void BeginWaitCursor() override { m_frame->BeginWaitCursor(); }
    void EndWaitCursor() override { m_frame->EndWaitCursor(); }
    std::unique_ptr<BusyPopup> CreateBusyPopup() override { return m_frame->CreateBusyPopup(); }
    void Focus() override { m_frame->Focus(); }
    void Sleep(unsigned milliseconds) override { m_frame->Sleep(milliseconds); }
    void PumpOneFor(int controlId) override { m_frame->PumpOneFor(controlId); }

private:
    std::unique_ptr<GuiFrameWindow> m_frame;
    GuiFrameWindow*& m_slot;
    std::function<void()> m_shown;
};

} // namespace

GuiPlatform::GuiPlatform(std::string executable, std::function<void()> closed)
    : m_base(std::move(executable)), m_closed(std::move(closed))
{
}

// Defined here because SplashWindow is only forward-declared in the header, and unique_ptr needs
// the complete type to delete it.
GuiPlatform::~GuiPlatform() = default;

bool GuiPlatform::InitializeAutomation(std::string& error)
{
    return m_base.InitializeAutomation(error);
}

bool GuiPlatform::RegisterClassObject(const std::string& progId, std::shared_ptr<IDispatch> object,
                                      std::string& error)
{
    return m_base.RegisterClassObject(progId, std::move(object), error);
}

RegistryResult GuiPlatform::UpdateRegistry(const std::string& progId)
{
    return m_base.UpdateRegistry(progId);
}

std::unique_ptr<FrameWindow> GuiPlatform::CreateFrameWindow()
{
    // The document's name and the close callback are looked up through the platform at each call,
    // so SetDocumentName may come later.
    auto frame = std::make_unique<GuiFrameWindow>(
        "Lorvane", [this] { return m_documentName ? m_documentName() : std::string(); },
        [this] {
            if (m_closed) {
                m_closed();
            }
        });
    // The handler is copied now, so unlike the document's name it must be set before the frame is
    // created.
    if (m_runHold) {
        frame->SetRunHoldHandler(m_runHold);
    }
    return std::make_unique<TrackedFrame>(std::move(frame), m_frame, [this] {
        if (m_splash) {
            m_splash->SetMainWindowExists();
        }
    });
}

std::unique_ptr<FormHost> GuiPlatform::CreateForm(CZelDoc& doc, MessageSink& messages)
{
    // Without a frame there is nothing to put the form in, so the windowless form is made instead.
    if (m_frame == nullptr) {
        return m_base.CreateForm(doc, messages);
    }
    return std::make_unique<TrackedForm>(
        std::make_unique<GuiZelForm>(doc, messages, *m_frame, m_formSettings), m_form);
}

void GuiPlatform::StartSplash(const SplashSettings& settings)
{
    // The splash keeps its own time on its own thread; once closed it brings the main window to
    // the front.
    m_splash = StartSplashWindow(true, SplashTiming(settings), [this] {
        // Checked when the splash closes, as the frame may have gone or not been made yet.
        if (m_frame != nullptr) {
            m_frame->Focus();
        }
    });
}

std::unique_ptr<BytePort> GuiPlatform::CreateMotionPort()
{
    return m_base.CreateMotionPort();
}

TickClock& GuiPlatform::Clock()
{
    return m_base.Clock();
}

bool GuiPlatform::WriteReport(const CZelDoc& doc, const std::string& path, std::string& error)
{
    // The headless platform runs zeltool for this; here the report is drawn in this process.
    return SaveMeasurementReport(doc, path, error);
}

} // namespace zel
