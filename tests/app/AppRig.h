#pragma once
// The application in process for tests: a platform double that records what start-up asks of
// it, a main window double, and the virtual bench behind the motion port and under the
// profiler's ProgID, all on one fake clock; the registry in a temporary folder with the
// profiler listed as installed and the port configured.
#include "app/ZelApp.h"
#include "sim/controller/BenchClock.h"
#include "sim/controller/ControllerEngine.h"
#include "sim/controller/Stage.h"
#include "sim/optics/BeamOptics.h"
#include "tests/fakes/RecordingMessageSink.h"
#include "tests/platform/registry/TempRegistryFolder.h"
#include "ui/WindowlessZelForm.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zel {
class BenchProfiler;
class ClassFactoryRegistration;
} // namespace zel

namespace zel::test {

class FakeClock final : public TickClock, public BenchClock {
public:
    std::uint64_t TickCount() override { return m_ms; }
    void Sleep(std::uint32_t milliseconds) override { m_ms += milliseconds; }
    double Seconds() const override { return static_cast<double>(m_ms) / 1000.0; }
    void Advance(std::uint64_t milliseconds) { m_ms += milliseconds; }

private:
    std::uint64_t m_ms = 0;
};

class FakeFrameWindow final : public FrameWindow {
public:
    explicit FakeFrameWindow(FakeClock& clock) : m_clock(clock) {}
    bool CreateStatusBar() override { return statusBarWorks; }
    void SetPaneText(const std::string& text) override { paneTexts.push_back(text); }
    bool SetTimer(unsigned id, unsigned periodMs, std::function<void(unsigned)> onTick) override
    {
        timerId = id;
        timerPeriod = periodMs;
        tick = std::move(onTick);
        return timerWorks;
    }
    void KillTimer(unsigned id) override
    {
        if (id == timerId) {
            tick = nullptr;
        }
    }
    void DiscardQueuedTicks() override {}
    void Show(bool show) override { visible = show; }
    bool IsVisible() const override { return visible; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    std::unique_ptr<BusyPopup> CreateBusyPopup() override { return nullptr; }
    void Focus() override {}
    void Sleep(unsigned milliseconds) override { m_clock.Advance(milliseconds); }
    void PumpOneFor(int) override {}

    bool statusBarWorks = true;
    bool timerWorks = true;
    bool visible = false;
    unsigned timerId = 0;
    unsigned timerPeriod = 0;
    std::function<void(unsigned)> tick;
    std::vector<std::string> paneTexts;

private:
    FakeClock& m_clock;
};

// What the motion port saw: the names it was opened by, whether it is open, every write.
struct PortLog {
    std::vector<std::string> opened;
    std::vector<std::string> events; // "open COM3", "write ...", "close"
};

class FakePlatform final : public AppPlatform {
public:
    bool InitializeAutomation(std::string& error) override
    {
        if (!automationWorks) {
            error = "no bus in this test";
        }
        return automationWorks;
    }
    bool RegisterClassObject(const std::string& progId, std::shared_ptr<IDispatch> object,
                             std::string& error) override
    {
        registeredProgId = progId;
        classObject = std::move(object);
        if (!classObjectWorks) {
            error = "the name is taken";
        }
        return classObjectWorks;
    }
    RegistryResult UpdateRegistry(const std::string& progId) override
    {
        updatedProgId = progId;
        return {};
    }
    std::unique_ptr<FrameWindow> CreateFrameWindow() override
    {
        auto window = std::make_unique<FakeFrameWindow>(clock);
        window->statusBarWorks = statusBarWorks;
        window->timerWorks = timerWorks;
        frame = window.get();
        return window;
    }
    std::unique_ptr<FormHost> CreateForm(CZelDoc& doc, MessageSink& messages) override
    {
        auto form = std::make_unique<WindowlessZelForm>(doc, messages);
        view = &form->View();
        return form;
    }
    void StartSplash(const SplashSettings& settings) override { splash = settings; }
    std::unique_ptr<BytePort> CreateMotionPort() override;
    TickClock& Clock() override { return clock; }

    CZelView* view = nullptr;
    bool automationWorks = true;
    bool classObjectWorks = true;
    bool statusBarWorks = true;
    bool timerWorks = true;
    // Without a bench the motion port is one that never opens.
    ControllerEngine* engine = nullptr;

    FakeClock clock;
    PortLog port;
    std::string registeredProgId;
    std::shared_ptr<IDispatch> classObject;
    std::string updatedProgId;
    std::optional<SplashSettings> splash;
    FakeFrameWindow* frame = nullptr;
};

// Lists the profiler application as installed and configures port `port`.
void InstallAndConfigure(int port = 3);

// The bench's beam and stage, behind the platform's motion port and under "Tamrel-Orbelant".
class InProcessBench {
public:
    explicit InProcessBench(FakePlatform& platform, const OpticsSettings& optics = {});
    ~InProcessBench();

    int ProfilersCreated() const { return m_created; }
    Truth GetTruth() const { return optics.GetTruth(); }

    BeamOptics optics;
    Stage stage;
    ControllerEngine engine;

private:
    FakePlatform& m_platform;
    int m_created = 0;
    std::shared_ptr<BenchProfiler> m_profiler;
    std::unique_ptr<ClassFactoryRegistration> m_registration;
};

// Everything a test of the application needs, in dependency order.
struct AppRig {
    explicit AppRig(bool withBench = true, const OpticsSettings& optics = {});

    // The member `name` of the automation object (case-insensitive), as a client calls it.
    Variant Call(const std::string& name, std::vector<Variant> args = {});
    Variant Get(const std::string& name);
    void Put(const std::string& name, const Variant& value);

    TempRegistryFolder registry;
    FakePlatform platform;
    std::unique_ptr<InProcessBench> bench;
    RecordingMessageSink box;
    std::optional<int> exitCode;
    CZelApp app;
};

} // namespace zel::test
