// zeltool: inspect, refit and report measurement files, fit hand-taken data, and call
// automation members of a running program.
#include "apps/common/QtMessages.h"
#include "tools/CallCommand.h"
#include "tools/FileCommands.h"
#include "tools/StoreCommands.h"
#include "tools/SweepPlanCommand.h"
#include "tools/WidthsCommand.h"
#include "tools/plot/CausticPainter.h"
#include "tools/plot/GreyImageFile.h"
#include "tools/plot/ReportPainter.h"
#include "tools/plot/TrendPainter.h"

#include <QGuiApplication>

#include "platform/core/FatalExit.h"
#include "platform/core/Version.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

namespace {

// Turns the first word of the command line into a call of the matching command function, which
// gets the remaining words and the standard streams and whose return value becomes the exit
// status. Commands that draw or read images run inside WithGuiApplication, so the others never
// create a Qt application. Before any dispatch, main sets the sink for fatal exits; it also turns
// an escaping std::bad_alloc into status 2, the status a missing or unknown command gets too.
const char* const kUsage =
    "Usage: zeltool COMMAND [ARGS...]\n"
    "       zeltool COMMAND --help\n"
    "\n"
    "The command line of Zel: inspect, refit, report and plot measurement files, fit\n"
    "hand-taken widths, plan where to measure, and call the members of a running zel.\n"
    "\n"
    "Commands (zeltool COMMAND --help gives each one's arguments, options and units):\n"
    "  info       print the whole measurement record of a .zel file\n"
    "  fit        compute both M² methods for X and Y, with σ and the placement verdict\n"
    "  report     write the ASCII report (.asc) or the PDF measurement report (.pdf)\n"
    "  import     make a measurement file from CSV widths\n"
    "  fit-csv    fit CSV widths without writing a file\n"
    "  plan       10-15 stage positions that meet the ISO 11146 placement rule\n"
    "  history    the stored measurements, filtered (type, serial, station, operator, dates)\n"
    "  limits     a laser type's pass/fail limits, shown or set\n"
    "  trend      a stored quantity's control chart for a laser type into PNG, SVG or PDF\n"
    "  store      the results store: sync the outbox to the shared server, info\n"
    "  plot       draw the caustic into PNG, SVG or PDF\n"
    "  widths     the ISO 11146 widths of a saved camera frame (PNG, TIFF, PGM)\n"
    "  call       call an automation member of a running server (default Zel.Document)\n"
    "\n"
    "Options take \"--name value\" or \"--name=value\". Units: wavelength nm, distances and\n"
    "positions mm, widths µm (beam diameters). docs/results.md says what every result means.\n"
    "\n"
    "  -h, --help     this text (zeltool COMMAND --help: the command's options)\n"
    "  --version      the version\n"
    "\n"
    "Exit status: 0 done, 1 the analysis failed (call: the method returned FALSE), 2 bad input\n"
    "(call: the call could not be made).\n"
    "\n"
    "Examples:\n"
    "  zeltool fit examples/iso-measurement.zel\n"
    "  zeltool fit-csv widths.csv --wavelength=633 --focal=200 --laser-lens=10 --lens-head=30\n"
    "  zeltool plot run1.zel run1.pdf\n"
    "  zeltool widths frame.png --pixel-um 5.5\n"
    "  zeltool call Measure\n";

// The libraries' fatal exits (memory exhausted while a record is built) end zeltool with its
// code for input it cannot take, as an out-of-memory error anywhere else does.
class FatalToExitTwo final : public zel::MessageSink {
public:
    // Never returns to its caller, so no int is ever produced. The message goes out in pieces
    // because joining them into one string could need memory that has just run out.
    int ShowMessage(const std::string& text, unsigned) override
    {
        std::fputs("zeltool: out of memory: ", stderr);
        std::fputs(text.c_str(), stderr);
        std::fputs("\n", stderr);
        // std::_Exit flushes no streams and runs no destructors or exit handlers, so output still
        // buffered would be lost without this.
        std::fflush(nullptr);
        std::_Exit(2);
    }
};

// Text needs a GUI application; without a display it draws off screen.
template <typename Body> int WithGuiApplication(char** argv, Body body)
{
    // Must come before the QGuiApplication below, which picks its platform plugin while it is
    // constructed. A value the user has set is kept; unset or empty gives offscreen, even where a
    // display exists.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    zel::InstallQtMessageFilter("zeltool");
    // Qt sees the program name alone, so it cannot take words meant for the command.
    // QGuiApplication keeps a reference to this count, which therefore has to outlive it.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    return body();
}

int Run(int argc, char** argv)
{
    // Guards the reads of argv[1] and argv + 2 below. Usage goes to standard error here, but to
    // standard output when it was asked for.
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string command = argv[1];
    // For "zeltool fit run1.zel" argc is 3 and this holds only "run1.zel"; with argc 2 the range
    // is empty.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "info")
        return zel::RunInfoCommand(args, std::cout, std::cerr);
    if (command == "fit")
        return zel::RunFitCommand(args, std::cout, std::cerr);
    if (command == "report") {
        // The PDF report is drawn with Qt, as the plot is.
        bool pdf = false;
        // Looks at every word, since the output name may stand anywhere: "run1.PDF" counts, a bare
        // ".pdf" of four characters does not. The result only decides the set-up; the command gets
        // the same words either way.
        for (const std::string& a : args)
            pdf = pdf ||
                  (a.size() > 4 && QString::fromStdString(a).endsWith(".pdf", Qt::CaseInsensitive));
        if (!pdf)
            return zel::RunReportCommand(args, std::cout, std::cerr);
        return WithGuiApplication(argv, [&] {
            // Has to precede the command, which is not handed the renderer as an argument the way
            // plot and trend are.
            zel::SetReportRenderer(zel::RenderMeasurementReport);
            return zel::RunReportCommand(args, std::cout, std::cerr);
        });
    }
    if (command == "import")
        return zel::RunImportCommand(args, std::cout, std::cerr);
    if (command == "fit-csv")
        return zel::RunFitCsvCommand(args, std::cout, std::cerr);
    if (command == "plan")
        return zel::AsksForSweepPlan(args) ? zel::RunSweepPlanCommand(args, std::cout, std::cerr)
                                           : zel::RunPlanCommand(args, std::cout, std::cerr);
    if (command == "plot") {
        return WithGuiApplication(argv, [&] {
            return zel::RunPlotCommand(args, std::cout, std::cerr, zel::RenderCausticPlot);
        });
    }
    if (command == "widths") {
        // Qt reads the image formats, as it draws the plot.
        return WithGuiApplication(argv, [&] {
            return zel::RunWidthsCommand(args, std::cout, std::cerr, zel::LoadGreyImage);
        });
    }
    if (command == "call")
        return zel::RunCallCommand(args, std::cout, std::cerr);
    if (command == "store")
        return zel::RunStoreCommand(args, std::cout, std::cerr);
    if (command == "history")
        return zel::RunHistoryCommand(args, std::cout, std::cerr);
    if (command == "limits")
        return zel::RunLimitsCommand(args, std::cout, std::cerr);
    if (command == "trend") {
        return WithGuiApplication(argv, [&] {
            return zel::RunTrendCommand(args, std::cout, std::cerr, zel::RenderTrendChart);
        });
    }
    if (command == "help" || command == "--help" || command == "-h") {
        // "zeltool help fit" is "zeltool fit --help".
        if (command == "help" && argc > 2 && std::string(argv[2]) != "help") {
            // "help" as the second word is excluded above, so this recursion goes one level deep
            // at most. The array has no closing null pointer, unlike main's argv, so Run must go
            // by argc.
            std::vector<char*> words = {argv[0], argv[2], const_cast<char*>("--help")};
            return Run(3, words.data());
        }
        std::cout << kUsage;
        return 0;
    }
    if (command == "--version" || command == "-V") {
        std::cout << zel::VersionLine("zeltool") << "\n";
        return 0;
    }
    std::cerr << "zeltool: unknown command " << command << " (zeltool --help lists them)\n";
    return 2;
}

} // namespace

// Memory that runs out anywhere (a huge file, a tight limit) is a clear error, not an abort.
int main(int argc, char** argv)
{
    // Static, so the address given to the sink setter stays valid after main returns.
    static FatalToExitTwo fatal;
    zel::SetFatalExitSink(&fatal);
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Reached after the stack has unwound, so destructors have run, unlike the exit through
        // the sink.
        std::cerr << "zeltool: out of memory\n";
        return 2;
    }
}
