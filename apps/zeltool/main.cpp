// zeltool: inspect, refit and report measurement files, fit hand-taken data, and call
// automation members of a running program.
#include "tools/CallCommand.h"
#include "tools/FileCommands.h"
#include "tools/SweepPlanCommand.h"
#include "tools/plot/CausticPainter.h"

#include <QGuiApplication>

#include "platform/core/FatalExit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: zeltool COMMAND ...\n"
    "  info FILE.zel [--json]                 print the whole measurement record\n"
    "  fit FILE.zel [--weighted] [--json]     compute both M² methods for X and Y\n"
    "  report FILE.zel OUT.asc [--weighted]   write the ASCII report\n"
    "  import DATA.csv OUT.zel --wavelength NM --focal MM --laser-lens MM --lens-head MM\n"
    "                                         make a measurement file from CSV rows of\n"
    "                                         position_mm,width_x_um,width_y_um (a header\n"
    "                                         names the columns; '#' lines are skipped)\n"
    "  fit-csv DATA.csv --wavelength NM --focal MM --laser-lens MM --lens-head MM\n"
    "          [--weighted] [--json]          fit CSV rows without writing a file\n"
    "  plan FILE.zel [--weighted]             10-15 stage positions meeting the ISO 11146\n"
    "                                         placement rule, from the file's first fit, or\n"
    "  plan --wavelength NM --focal MM --laser-lens MM --lens-head MM --m2 M2\n"
    "       --waist-diameter UM --waist-location MM   from the laser's expected beam\n"
    "  plot FILE.zel OUT.png|svg|pdf [--axis x|y|both] [--weighted]\n"
    "                                         draw the caustic with the fit, zones, residuals\n"
    "  call [--progid ID] MEMBER [ARGS...] [--get | --set VALUE] [--json]\n"
    "                                         call an automation member of a running server\n"
    "                                         (default ProgID Zel.Document); see zeltool call "
    "--help\n"
    "  call --list [--progid ID]              list the server's members\n"
    "exit status: 0 done, 1 the analysis failed (call: the method returned FALSE), 2 bad input\n"
    "             (call: the call could not be made)\n";

// The libraries' fatal exits (memory exhausted while a record is built) end zeltool with its
// code for input it cannot take, as an out-of-memory error anywhere else does.
class FatalToExitTwo final : public zel::MessageSink {
public:
    int ShowMessage(const std::string& text, unsigned) override
    {
        std::fputs("zeltool: out of memory: ", stderr);
        std::fputs(text.c_str(), stderr);
        std::fputs("\n", stderr);
        std::fflush(nullptr);
        std::_Exit(2);
    }
};

int Run(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "info")
        return zel::RunInfoCommand(args, std::cout, std::cerr);
    if (command == "fit")
        return zel::RunFitCommand(args, std::cout, std::cerr);
    if (command == "report")
        return zel::RunReportCommand(args, std::cout, std::cerr);
    if (command == "import")
        return zel::RunImportCommand(args, std::cout, std::cerr);
    if (command == "fit-csv")
        return zel::RunFitCsvCommand(args, std::cout, std::cerr);
    if (command == "plan")
        return zel::AsksForSweepPlan(args) ? zel::RunSweepPlanCommand(args, std::cout, std::cerr)
                                           : zel::RunPlanCommand(args, std::cout, std::cerr);
    if (command == "plot") {
        // Text needs a GUI application; without a display it draws off screen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        int qtArgc = 1;
        QGuiApplication app(qtArgc, argv);
        return zel::RunPlotCommand(args, std::cout, std::cerr, zel::RenderCausticPlot);
    }
    if (command == "call")
        return zel::RunCallCommand(args, std::cout, std::cerr);
    if (command == "help" || command == "--help" || command == "-h") {
        std::cout << kUsage;
        return 0;
    }
    std::cerr << "zeltool: unknown command " << command << "\n" << kUsage;
    return 2;
}

} // namespace

// Memory that runs out anywhere (a huge file, a tight limit) is a clear error, not an abort.
int main(int argc, char** argv)
{
    static FatalToExitTwo fatal;
    zel::SetFatalExitSink(&fatal);
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "zeltool: out of memory\n";
        return 2;
    }
}
