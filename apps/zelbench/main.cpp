// zelbench: the virtual optical bench. Reads its set-up from a configuration file and options,
// then either prints the truth of the beam, or serves: the motion controller on a
// pseudo-terminal registered as a COM port, the profiler application and the bench's control
// object on the session bus, and with --camera a GigE Vision camera, until SIGTERM or SIGINT.
// When it serves it prints "camera <Aravis ID> <address>" (with --camera) and then one line
// "ready <terminal path> <control bus name>" on standard output. A bench that the bus started
// for a client (--activated, which the start command it registers passes) also ends when its
// connection to the bus goes, so it never outlives the session it served.
#include "apps/common/TerminationSignals.h"
#include "platform/core/Version.h"
#include "platform/dbus/BusConnectionWatch.h"
#include "platform/dbus/BusDispatchClient.h"
#include "platform/dbus/BusDispatchServer.h"
#include "platform/dbus/SdBus.h"
#include "sim/bench/BenchControl.h"
#include "sim/bench/BenchInstallation.h"
#include "sim/bench/BenchSettings.h"
#include "sim/camera/CameraSensor.h"
#include "sim/controller/ComPortEntry.h"
#include "sim/controller/PtyController.h"
#include "sim/gige/BenchGigeCamera.h"
#include "sim/optics/BeamOptics.h"
#include "sim/profiler/BenchProfiler.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kProfilerBusName = "org.zel.Orbelant";
constexpr const char* kProfilerObjectPath = "/org/zel/Orbelant";

void Warn(const std::string& text)
{
    std::fprintf(stderr, "zelbench: %s\n", text.c_str());
}

// One word for the transport's command-line splitter: in single quotes, a quote as '\''.
std::string Quote(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// How the transport starts another bench: this program with the same options, the
// configuration file by its absolute path, and --activated. A bench started that way leaves the
// port configuration alone: its client has read it already.
std::string StartCommand(const std::vector<std::string>& args)
{
    std::error_code ec;
    std::string command = Quote(std::filesystem::read_symlink("/proc/self/exe", ec).string());
    command += " --activated";
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string word = args[i];
        if (word == "--configure" || word.rfind("--configure=", 0) == 0 || word == "--activated" ||
            word.rfind("--activated=", 0) == 0) {
            continue;
        }
        if (word == "--config" && i + 1 < args.size()) {
            command += " " + Quote(word);
            word = std::filesystem::absolute(args[++i], ec).string();
        } else if (word.rfind("--config=", 0) == 0) {
            word = "--config=" + std::filesystem::absolute(word.substr(9), ec).string();
        }
        command += " " + Quote(word);
    }
    return command;
}

int Serve(const zel::BenchSettings& settings, const std::vector<std::string>& args, int argc,
          char** argv)
{
    using namespace zel;
    if (!InstallTerminationSignals()) {
        Warn("cannot set up signal handling");
        return 1;
    }
    const BeamOptics optics(settings.optics);
    SteadyBenchClock clock;
    StageSettings stage;
    stage.timeScale = settings.timeScale;
    stage.startSteps =
        static_cast<long>(static_cast<float>(settings.stageStartMm) * 1600.0f / 12.7f);
    stage.referenced = settings.stageReferenced;

    std::unique_ptr<PtyController> controller;
    try {
        controller = std::make_unique<PtyController>(clock, stage, settings.controllerFaults);
        if (settings.trace) {
            controller->SetTrace([](const std::string& line) { Warn("controller " + line); });
        }
        controller->Start();
    } catch (const std::system_error& e) {
        Warn(std::string("cannot serve the controller: ") + e.what());
        return 1;
    }

    BenchProfilerOptions profilerOptions;
    profilerOptions.head.noiseLevel = settings.noise;
    profilerOptions.head.baselineFraction = settings.baseline;
    profilerOptions.head.baselineNoise = settings.baselineNoise;
    profilerOptions.head.pointingJitterUm = settings.jitterUm;
    profilerOptions.head.readLatency = settings.readLatencyMs / 1000.0;
    profilerOptions.head.readLatencyJitter = settings.readJitterMs / 1000.0;
    profilerOptions.head.seed = settings.seed;
    profilerOptions.serialNumbers = settings.HeadSerials();
    auto profiler =
        std::make_shared<BenchProfiler>(optics, controller->PositionSource(), profilerOptions);
    for (const std::string& op : settings.profilerRefuse) {
        profiler->RefuseOperation(op);
    }
    for (const std::string& op : settings.profilerRaise) {
        profiler->RaiseOnOperation(op);
    }
    profiler->SetPositionCountMismatch(settings.profilerPositionMismatch);
    // The head keeps scanning in time, so widths read one revolution apart are new frames with
    // their own noise, as on a real profiler; revolutions follow the bench's time scale, and
    // each profile sees the stage where it stood when the slit crossed the beam.
    const double timeScale = settings.timeScale;
    BusyAccount& account = controller->Account();
    profiler->WithHead([&clock, timeScale, &account, &controller](ScanHead& head) {
        head.SetClock([&clock, timeScale] { return clock.Seconds() * timeScale; });
        head.SetStageHistory([history = controller->PositionHistory(), timeScale](double t) {
            return history(t / timeScale);
        });
        head.SetFrameObserver([&account](double start, double end) {
            account.Add(BusyAccount::Kind::revolution, start, end);
        });
    });

    // The camera draws the same beam where the same stage stands, at each exposure's middle
    // (BenchExposure).
    std::unique_ptr<CameraSensor> cameraSensor;
    std::unique_ptr<BenchGigeCamera> camera;
    if (settings.camera) {
        CameraSensorSettings sensorSettings = settings.cameraSensor;
        sensorSettings.seed = settings.seed;
        try {
            cameraSensor = std::make_unique<CameraSensor>(optics, sensorSettings);
        } catch (const std::invalid_argument& e) {
            Warn(e.what());
            return 1;
        }
        camera = std::make_unique<BenchGigeCamera>(
            *cameraSensor, BenchExposure(clock, timeScale, account, controller->PositionHistory()));
        std::string cameraError;
        if (!camera->Start(settings.cameraAddress, settings.cameraSerial, cameraError)) {
            Warn(cameraError);
            return 1;
        }
    }

    QCoreApplication app(argc, argv);

    ComPortEntry port;
    if (RegistryResult r = port.Register(controller->TerminalPath()); !r) {
        Warn("the terminal is not entered as a COM port: " + r.message);
    }
    if (settings.configure) {
        if (!port.IsRegistered()) {
            Warn("--configure: the terminal has no COM number to configure");
            return 1;
        }
        if (RegistryResult r = WritePortConfiguration(static_cast<std::uint32_t>(port.Number()));
            !r) {
            Warn("--configure: " + r.message);
            return 1;
        }
        // With --camera, zel measures with the bench's camera; without it, with the scan head.
        if (RegistryResult r =
                WriteHeadChoice(camera ? camera->DeviceId() : std::string(),
                                settings.cameraSensor.pixelUm, settings.cameraSensor.bits);
            !r) {
            Warn("--configure: " + r.message);
            return 1;
        }
    }
    if (RegistryResult r = WriteUninstallEntry(); !r) {
        Warn("the profiler application is not listed as installed: " + r.message);
    }
    if (RegistryResult r = RegisterBusServer(
            kProfilerProgId, {kProfilerBusName, kProfilerObjectPath, StartCommand(args)});
        !r) {
        Warn(std::string("the ProgID ") + kProfilerProgId + " is not registered: " + r.message);
    }

    // The control object under a ProgID of its own, so that `zeltool call --progid Zel.Bench`
    // and the benchmarks reach it like any automation server.
    if (RegistryResult r =
            RegisterBusServer(kBenchControlProgId,
                              {kBenchControlBusName, kBenchControlObjectPath, StartCommand(args)});
        !r) {
        Warn(std::string("the ProgID ") + kBenchControlProgId + " is not registered: " + r.message);
    }

    BusDispatchServer profilerServer;
    BusDispatchServer controlServer;
    std::string error;
    if (!profilerServer.Publish(profiler, kProfilerBusName, kProfilerObjectPath, error)) {
        Warn("cannot publish the profiler: " + error);
        return 1;
    }
    std::function<void()> stopCamera;
    if (camera) {
        stopCamera = [&camera] { camera->Stop(); };
    }
    auto control = MakeBenchControl({*controller, *profiler, optics, port.Name(), stopCamera});
    if (!controlServer.Publish(control, kBenchControlBusName, kBenchControlObjectPath, error)) {
        Warn("cannot publish the bench control: " + error);
        return 1;
    }

    const auto signalNotifier = QuitOnTerminationSignals();
    // Started by activation, the bench ends with its bus. It watches a connection of its own,
    // so the watch does not depend on how the automation transport talks to the bus.
    SdBusPtr watchedBus;
    std::unique_ptr<BusConnectionWatch> busWatch;
    if (settings.activated) {
        watchedBus = OpenSessionBus(error);
        if (!watchedBus) {
            Warn("cannot watch the session bus: " + error);
            return 1;
        }
        busWatch = std::make_unique<BusConnectionWatch>(watchedBus.get(), nullptr, [] {
            Warn("the session bus has gone; ending");
            QCoreApplication::quit();
        });
    }

    if (camera) {
        std::printf("camera %s %s\n", camera->DeviceId().c_str(), settings.cameraAddress.c_str());
    }
    std::printf("ready %s %s\n", controller->TerminalPath().c_str(), kBenchControlBusName);
    std::fflush(stdout);
    app.exec();

    controlServer.Unpublish();
    profilerServer.Unpublish();
    if (camera) {
        camera->Stop();
    }
    controller->Stop();
    port.Unregister();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& word : args) {
        if (word == "--version") {
            std::printf("%s\n", zel::VersionLine("zelbench").c_str());
            return 0;
        }
    }
    zel::BenchCommandLine command;
    std::string error;
    if (!zel::ParseBenchCommandLine(args, command, error)) {
        std::fprintf(stderr, "zelbench: %s\n", error.c_str());
        return 2;
    }
    for (const std::string& warning : zel::BenchSetupWarnings(command.settings)) {
        std::fprintf(stderr, "zelbench: warning: %s\n", warning.c_str());
    }
    switch (command.action) {
    case zel::BenchAction::Help:
        std::fputs(zel::BenchUsage().c_str(), stdout);
        std::fputs(
            "  --version                            the version\n"
            "\n"
            "Units: wavelength nm, distances and positions mm, waist diameters µm.\n"
            "\n"
            "Exit status: 0 ended by SIGTERM or SIGINT (or its last client, when started\n"
            "for one), 1 it could not start (no session bus, no pseudo-terminal, the hive\n"
            "not writable), 2 a wrong command line or configuration file.\n"
            "\n"
            "Examples:\n"
            "  zelbench                              the default beam, until Ctrl-C\n"
            "  zelbench --print-truth                the beam it would make, as JSON\n"
            "  zelbench --config bench.conf          the settings of a file\n"
            "  zelbench --camera --time-scale 20     with a GigE Vision camera on 127.0.0.1\n",
            stdout);
        return 0;
    case zel::BenchAction::PrintTruth: {
        const zel::BeamOptics optics(command.settings.optics);
        std::string truth = zel::TruthToJson(optics.GetTruth());
        if (command.settings.camera) {
            truth.insert(truth.size() - 1, ",\"camera\":" + zel::CameraTruthJson(command.settings));
        }
        std::printf("%s\n", truth.c_str());
        return 0;
    }
    case zel::BenchAction::Serve:
        break;
    }
    return Serve(command.settings, args, argc, argv);
}
