#pragma once
// The virtual bench in process for the runs: the optics, the stage with its controller emulator
// behind a byte port, the motion link opened on it, the bench profiler registered under the
// profiler's ProgID and connected, all on one fake clock; the document's data set to the bench's
// laser and lens; and a run context over it all.
#include "sequencing/RunContext.h"
#include "sim/controller/ControllerEngine.h"
#include "sim/controller/Stage.h"
#include "sim/optics/BeamOptics.h"
#include "sim/profiler/ScanHead.h"
#include "tests/sequencing/RunFixtures.h"

#include <memory>

namespace zel {
class BenchProfiler;
class ClassFactoryRegistration;
} // namespace zel

namespace zel::test {

struct RigSettings {
    OpticsSettings optics;
    ScanHeadOptions head;
    // Connect the profiler at construction.
    bool connect = true;
    // The controller's bytes take their 9600-baud time on the clock (the stops between moves
    // then take as long as on the hardware's line).
    bool lineTime = false;
};

// A wide beam (3 mm, M² 1 at the bench's wavelength) behind a 50 mm lens, 100 mm from the laser:
// far behind the focus it grows by about 60 µm per mm of the stage.
RigSettings WideBeamBehindShortLens();
// The stage position (mm) behind the focus of X where the beam's diameter is `um`, up to 500 mm.
double StageForDiameterMm(const BeamOptics& optics, double um);

class BenchRig {
public:
    // Throws std::runtime_error when the motion link does not open or the profiler does not
    // connect.
    explicit BenchRig(const RigSettings& settings = {});
    ~BenchRig();

    // The profiler object of the current connection (the last one created).
    BenchProfiler& Profiler();
    // Stage position in mm as the bench's carriage stands.
    double StageMm() const { return stage.PositionMm(); }

    RunServices services;
    BeamOptics optics;
    Stage stage;
    ControllerEngine engine;
    CMotionCtrl motion;
    DocumentData data;
    ProfilerState profiler;
    ProfilerConnection connection;
    RunContext run;

private:
    std::shared_ptr<BenchProfiler> m_profiler;
    std::unique_ptr<ClassFactoryRegistration> m_registration;
};

} // namespace zel::test
