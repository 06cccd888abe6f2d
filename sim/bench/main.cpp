// zelbench: the virtual optical bench. Reads its set-up from a configuration file and options,
// prints the truth of the beam, or serves the motion controller on a pseudo-terminal and the
// profiler on the session bus until SIGTERM or SIGINT.
#include "sim/bench/BenchSettings.h"
#include "sim/optics/BeamOptics.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    zel::BenchCommandLine command;
    std::string error;
    if (!zel::ParseBenchCommandLine(args, command, error)) {
        std::fprintf(stderr, "zelbench: %s\n", error.c_str());
        return 2;
    }
    switch (command.action) {
    case zel::BenchAction::Help:
        std::fputs(zel::BenchUsage().c_str(), stdout);
        return 0;
    case zel::BenchAction::PrintTruth: {
        const zel::BeamOptics optics(command.settings.optics);
        std::printf("%s\n", zel::TruthToJson(optics.GetTruth()).c_str());
        return 0;
    }
    case zel::BenchAction::Serve:
        break;
    }
    std::fprintf(stderr, "zelbench: serving is not available yet\n");
    return 1;
}
