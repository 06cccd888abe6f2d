#include "tests/sequencing/BenchRig.h"

#include "platform/automation/ClassFactories.h"
#include "sim/profiler/BenchProfiler.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zel::test {

namespace {

// The controller emulator behind the byte-port seam. A read that finds nothing waits out the
// read time-out on the clock, during which the stage may stop and the emulator answer.
class EnginePort final : public BytePort {
public:
    EnginePort(ControllerEngine& engine, SharedFakeClock& clock) : m_engine(engine), m_clock(clock)
    {
    }
    bool Open(const std::string&) override { return m_open = true; }
    void Close() override { m_open = false; }
    bool IsOpen() const override { return m_open; }
    bool SetTimeouts(const PortTimeouts& timeouts) override
    {
        m_timeouts = timeouts;
        return m_open;
    }
    bool Purge() override
    {
        m_pending.clear();
        m_engine.TakeOutput();
        return m_open;
    }
    bool Write(const void* data, std::size_t length) override
    {
        m_engine.Feed(std::string_view(static_cast<const char*>(data), length));
        return m_open;
    }
    long Read(void* buffer, std::size_t maximum) override
    {
        Collect();
        if (m_pending.empty()) {
            m_clock.Advance(m_timeouts.readTotalConstant +
                            std::uint64_t{m_timeouts.readTotalMultiplier} * maximum);
            Collect();
        }
        const std::size_t n = std::min(maximum, m_pending.size());
        std::memcpy(buffer, m_pending.data(), n);
        m_pending.erase(0, n);
        return static_cast<long>(n);
    }
    std::string LastError() const override { return {}; }

private:
    void Collect()
    {
        m_engine.Poll();
        m_pending += m_engine.TakeOutput();
    }

    ControllerEngine& m_engine;
    SharedFakeClock& m_clock;
    PortTimeouts m_timeouts;
    std::string m_pending;
    bool m_open = false;
};

} // namespace

BenchRig::BenchRig(const RigSettings& settings)
    : optics(settings.optics), stage(services.clock), engine(stage),
      motion(std::make_unique<EnginePort>(engine, services.clock), services.clock),
      connection(data, profiler,
                 ProfilerServices{services.messages, services.status, services.timer,
                                  services.cursor, services.popups, services.window, services.doc,
                                  0}),
      run{data,
          profiler,
          connection,
          motion,
          services.messages,
          services.status,
          services.doc,
          services.clock,
          services.pump,
          services.cursor,
          services.state}
{
    const ScanHeadOptions head = settings.head;
    m_registration = std::make_unique<ClassFactoryRegistration>(
        "Tamrel-Orbelant", [this, head](const std::string&) {
            BenchProfilerOptions options;
            options.head = head;
            m_profiler = std::make_shared<BenchProfiler>(
                optics, [this] { return stage.PositionMm(); }, options);
            m_profiler->WithHead(
                [this](ScanHead& h) { h.SetClock([this] { return services.clock.Seconds(); }); });
            return std::shared_ptr<IDispatch>(m_profiler);
        });

    CParameters& p = data.m_params;
    const OpticsSettings& o = settings.optics;
    p.m_fWavelength = static_cast<float>(o.wavelengthNm);
    p.m_fFocalLength = static_cast<float>(o.focalLengthMm);
    p.m_fLaserLensDistance = static_cast<float>(o.laserLensDistanceMm);
    p.m_fLensScanHeadDistance = static_cast<float>(o.lensScanHeadDistanceMm);

    if (!motion.OpenMotionCtrl("COM7")) {
        throw std::runtime_error("the bench controller did not open");
    }
    if (settings.connect && !connection.EnsureProfiler()) {
        throw std::runtime_error("the bench profiler did not connect");
    }
}

BenchRig::~BenchRig()
{
    connection.DisconnectProfiler();
}

BenchProfiler& BenchRig::Profiler()
{
    return *m_profiler;
}

} // namespace zel::test
