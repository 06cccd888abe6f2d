/*
 * Runs the application's motion port and profiler against simulated devices in the same process.
 * The port passes bytes to the controller engine, which moves a simulated stage, and the profiler
 * reads its position from that same stage, so a commanded move changes what is measured. Port,
 * engine and profiler share the platform's fake clock, and waiting just advances it. A test
 * constructs AppRig, starts the application with InitInstance, then uses Call, Get and Put.
 */
#include "tests/app/AppRig.h"

#include "platform/automation/ClassFactories.h"
#include "platform/automation/OleException.h"
#include "platform/registry/RegistryKey.h"
#include "sim/profiler/BenchProfiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace zel::test {

namespace {

// The bench's controller emulator behind the byte-port seam (or nothing that answers), logging
// opens, writes and closes. A read that finds nothing waits out the read time-out on the clock.
class LoggingPort final : public BytePort {
public:
    LoggingPort(PortLog& log, ControllerEngine* engine, FakeClock& clock)
        : m_log(log), m_engine(engine), m_clock(clock)
    {
    }
    // The name is logged even when opening fails, so tests can see attempts. Success depends only
    // on an engine being present.
    bool Open(const std::string& name) override
    {
        m_log.opened.push_back(name);
        m_log.events.push_back("open " + name);
        m_open = m_engine != nullptr;
        return m_open;
    }
    // Closing a port that is not open logs nothing, so repeated calls leave one "close" event.
    void Close() override
    {
        if (m_open) {
            m_log.events.push_back("close");
        }
        m_open = false;
    }
    bool IsOpen() const override { return m_open; }
    bool SetTimeouts(const PortTimeouts& timeouts) override
    {
        m_timeouts = timeouts;
        return m_open;
    }
    // Drops both the bytes already collected here and those still waiting in the engine; otherwise
    // an old reply could be read as the answer to the next command.
    bool Purge() override
    {
        m_pending.clear();
        if (m_engine) {
            m_engine->TakeOutput();
        }
        return m_open;
    }
    bool Write(const void* data, std::size_t length) override
    {
        if (!m_open) {
            return false;
        }
        const std::string_view text(static_cast<const char*>(data), length);
        m_log.events.push_back("write " + std::string(text));
        // No null check is needed: m_open can be true only if Open found an engine.
        m_engine->Feed(text);
        return true;
    }
    long Read(void* buffer, std::size_t maximum) override
    {
        if (!m_open) {
            return 0;
        }
        Collect();
        if (m_pending.empty()) {
            // The wait is the constant plus the multiplier times the requested size, computed in
            // 64 bits: 50 and 10 with a 4-byte request give 90 ms. The second Collect picks up
            // output that became due during that time.
            m_clock.Advance(m_timeouts.readTotalConstant +
                            std::uint64_t{m_timeouts.readTotalMultiplier} * maximum);
            Collect();
        }
        // At most `maximum` bytes are handed out and the rest stays for the next Read. After a
        // time-out with no output, n is 0.
        const std::size_t n = std::min(maximum, m_pending.size());
        std::memcpy(buffer, m_pending.data(), n);
        m_pending.erase(0, n);
        return static_cast<long>(n);
    }
    std::string LastError() const override { return m_open ? "" : "no such port"; }

private:
    void Collect()
    {
        m_engine->Poll();
        m_pending += m_engine->TakeOutput();
    }

    PortLog& m_log;
    ControllerEngine* m_engine;
    FakeClock& m_clock;
    PortTimeouts m_timeouts;
    std::string m_pending;
    bool m_open = false;
};

} // namespace

std::unique_ptr<BytePort> FakePlatform::CreateMotionPort()
{
    // The port takes the engine pointer as it is now, so the bench must exist before the port is
    // created.
    return std::make_unique<LoggingPort>(port, engine, clock);
}

void InstallAndConfigure(int port)
{
    RegistryKey entry;
    // A failed ASSERT_TRUE returns from this function only; the caller carries on.
    ASSERT_TRUE(RegistryKey::Create(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\Orbelant",
                                    KEY_ALL_ACCESS, entry));
    ASSERT_TRUE(entry.SetString("DisplayName", "Orbelant v2"));
    RegistryKey parameters;
    ASSERT_TRUE(
        RegistryKey::Create(HKEY_LOCAL_MACHINE, kConfigurationKey, KEY_ALL_ACCESS, parameters));
    ASSERT_TRUE(parameters.SetDword(kPortValue, static_cast<std::uint32_t>(port)));
}

InProcessBench::InProcessBench(FakePlatform& platform, const OpticsSettings& settings)
    : optics(settings), stage(platform.clock), engine(stage), m_platform(platform)
{
    m_platform.engine = &engine;
    // The factory counts its calls for ProfilersCreated and keeps a shared reference to the newest
    // profiler. The registration is the last member and so is destroyed first, before the members
    // its lambda uses.
    m_registration =
        std::make_unique<ClassFactoryRegistration>("Tamrel-Orbelant", [this](const std::string&) {
            ++m_created;
            // The stage is asked at the time of each reading, so moves made after creation are
            // seen.
            m_profiler =
                std::make_shared<BenchProfiler>(optics, [this] { return stage.PositionMm(); });
            m_profiler->WithHead(
                [this](ScanHead& h) { h.SetClock([this] { return m_platform.clock.Seconds(); }); });
            return std::shared_ptr<IDispatch>(m_profiler);
        });
}

InProcessBench::~InProcessBench()
{
    // Ports created after this get no engine instead of a dangling pointer.
    m_platform.engine = nullptr;
}

namespace {

std::unique_ptr<InProcessBench> MakeBench(bool withBench, FakePlatform& platform,
                                          const OpticsSettings& optics)
{
    // Without a bench the platform's engine stays null and no profiler factory is registered.
    return withBench ? std::make_unique<InProcessBench>(platform, optics) : nullptr;
}

} // namespace

// Relies on the member order in AppRig: the platform exists before the bench that points into it,
// and both exist before the application, which is therefore destroyed first. The registry is
// filled after the application is constructed but before a test calls InitInstance.
AppRig::AppRig(bool withBench, const OpticsSettings& optics)
    : bench(MakeBench(withBench, platform, optics)),
      app(platform, &box, [this](int code) { exitCode = code; })
{
    InstallAndConfigure();
}

Variant AppRig::Call(const std::string& name, std::vector<Variant> args)
{
    IDispatch& object = *app.DispatchObject();
    DISPID dispid = 0;
    EXPECT_EQ(object.GetIDsOfNames(name, dispid), S_OK) << name;
    Variant result;
    ExceptionInfo info;
    // By-reference arguments let the callee write straight into the test's variables, so outputs
    // need no copying back.
    const HRESULT hr = object.Invoke(dispid, DISPATCH_METHOD, args, &result, &info, nullptr);
    EXPECT_EQ(hr, S_OK) << name << ": " << info.description;
    return result;
}

Variant AppRig::Get(const std::string& name)
{
    IDispatch& object = *app.DispatchObject();
    DISPID dispid = 0;
    EXPECT_EQ(object.GetIDsOfNames(name, dispid), S_OK) << name;
    Variant result;
    EXPECT_EQ(object.Invoke(dispid, DISPATCH_PROPERTYGET, {}, &result, nullptr, nullptr), S_OK);
    return result;
}

void AppRig::Put(const std::string& name, const Variant& value)
{
    IDispatch& object = *app.DispatchObject();
    DISPID dispid = 0;
    EXPECT_EQ(object.GetIDsOfNames(name, dispid), S_OK) << name;
    EXPECT_EQ(object.Invoke(dispid, DISPATCH_PROPERTYPUT, {value}, nullptr, nullptr, nullptr),
              S_OK);
}

} // namespace zel::test
