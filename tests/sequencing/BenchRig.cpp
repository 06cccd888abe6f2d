/*
 * Builds a complete bench in one process and ties its parts to a single fake clock and a single
 * simulated stage. The constructor registers a factory for the profiler, copies the laser and lens
 * values into the document, opens the motion link and then, if asked, connects the profiler. The
 * two free functions supply optics and turn a beam diameter into a stage position.
 */
#include "tests/sequencing/BenchRig.h"

#include "platform/automation/ClassFactories.h"
#include "sim/profiler/BenchProfiler.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zel::test {

RigSettings WideBeamBehindShortLens()
{
    RigSettings settings;
    settings.optics.axis[0] = {1.0, 3000.0, 0.0};
    settings.optics.axis[1] = {1.0, 3000.0, 0.0};
    settings.optics.focalLengthMm = 50.0;
    settings.optics.laserLensDistanceMm = 100.0;
    settings.optics.lensScanHeadDistanceMm = 30.0;
    return settings;
}

double StageForDiameterMm(const BeamOptics& optics, double um)
{
    // Bisection that relies on the X diameter growing with the stage behind the focus: `lo` moves
    // up while the beam is narrower than `um`, otherwise `hi` comes down. A diameter below the
    // focus's own returns the focus, one not reached by 500 mm returns about 500.
    double lo = optics.GetTruth().axis[0].focusStageMm, hi = 500.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (optics.DiameterAtStageUm(0, mid) < um ? lo : hi) = mid;
    }
    return lo;
}

BenchRig::BenchRig(const RigSettings& settings)
    : optics(settings.optics), stage(services.clock), engine(stage),
      motion(
          [&] {
              auto port = std::make_unique<EnginePort>(engine, services.clock);
              port->SetLineTime(settings.lineTime);
              return port;
          }(),
          services.clock),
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
    // A copy, because the factory can run again at a later connection, when the caller's settings
    // may be gone.
    const ScanHeadOptions head = settings.head;
    m_registration = std::make_unique<ClassFactoryRegistration>(
        "Tamrel-Orbelant", [this, head](const std::string&) {
            BenchProfilerOptions options;
            options.head = head;
            m_profiler = std::make_shared<BenchProfiler>(
                optics, [this] { return stage.PositionMm(); }, options);
            m_profiler->WithHead([this](ScanHead& h) {
                h.SetClock([this] { return services.clock.Seconds(); });
                h.SetStageHistory([this](double t) { return stage.PositionMmAt(t); });
            });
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
    // Runs before the members are destroyed, so the connection ends while the optics, stage and
    // clock that the profiler's callbacks use still exist.
    connection.DisconnectProfiler();
}

BenchProfiler& BenchRig::Profiler()
{
    // The pointer is null until the factory has run, so with `connect` false a connection must
    // come first.
    return *m_profiler;
}

} // namespace zel::test
