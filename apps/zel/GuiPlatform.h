#pragma once
// The program's platform with a display: everything of the headless platform (the session bus,
// the registration, the serial port, the clock), but the main window and the form view are on
// screen. No Qt types in this header.
#include "apps/zel/GuiForm.h"
#include "apps/zel/GuiFrameWindow.h"
#include "apps/zel/HeadlessPlatform.h"

#include <functional>
#include <memory>
#include <string>

namespace zel {

class SplashWindow;

class GuiPlatform final : public AppPlatform {
public:
    // `closed` runs when the user closes the main window.
    GuiPlatform(std::string executable, std::function<void()> closed);
    ~GuiPlatform() override;

    // Set before the first document is made.
    GuiFormSettings& FormSettings() { return m_formSettings; }
    // Given to every frame window this platform creates (GuiFrameWindow::SetRunHoldHandler).
    void SetRunHoldHandler(std::function<void(bool)> hold) { m_runHold = std::move(hold); }
    // The document whose name the main window's title shows.
    void SetDocumentName(std::function<std::string()> name) { m_documentName = std::move(name); }

    bool InitializeAutomation(std::string& error) override;
    bool RegisterClassObject(const std::string& progId, std::shared_ptr<IDispatch> object,
                             std::string& error) override;
    RegistryResult UpdateRegistry(const std::string& progId) override;
    std::unique_ptr<FrameWindow> CreateFrameWindow() override;
    std::unique_ptr<FormHost> CreateForm(CZelDoc& doc, MessageSink& messages) override;
    void StartSplash(const SplashSettings& settings) override;
    std::unique_ptr<BytePort> CreateMotionPort() override;
    TickClock& Clock() override;
    // Drawn here, with the window's fonts.
    bool WriteReport(const CZelDoc& doc, const std::string& path, std::string& error) override;

    HeadlessPlatform& Base() { return m_base; }
    // The main window made last, and the form in it; null before.
    GuiFrameWindow* Frame() const { return m_frame; }
    GuiZelForm* Form() const { return m_form; }

private:
    HeadlessPlatform m_base;
    std::function<void()> m_closed;
    std::function<std::string()> m_documentName;
    GuiFormSettings m_formSettings;
    std::function<void(bool)> m_runHold;
    GuiFrameWindow* m_frame = nullptr;
    GuiZelForm* m_form = nullptr;
    std::unique_ptr<SplashWindow> m_splash;
};

} // namespace zel
