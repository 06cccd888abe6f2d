// zeltool: inspect, refit and report measurement files, fit hand-taken data, and call
// automation members of a running program.
#include "tools/CallCommand.h"
#include "tools/FileCommands.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

// Picks a command by the first word and hands the remaining words, with the standard output and
// error streams, to one handler, whose return value becomes the exit status. The text below serves
// three paths: no command, a request for help and an unknown command.
const char* const kUsage =
    "usage: zeltool COMMAND ...\n"
    "  info FILE.zel [--json]                 print the whole measurement record\n"
    "  fit FILE.zel [--weighted] [--json]     compute both M² methods for X and Y\n"
    "  report FILE.zel OUT.asc [--weighted]   write the ASCII report\n"
    "  import DATA.csv OUT.zel --wavelength NM --focal MM --laser-lens MM --lens-head MM\n"
    "                                         make a measurement file from CSV rows of\n"
    "                                         position_mm,width_x_um,width_y_um\n"
    "  fit-csv DATA.csv --wavelength NM --focal MM --laser-lens MM --lens-head MM\n"
    "          [--weighted] [--json]          fit CSV rows without writing a file\n"
    "  call [--progid ID] MEMBER [ARGS...] [--get | --set VALUE] [--json]\n"
    "                                         call an automation member of a running server\n"
    "                                         (default ProgID Zel.Document); see zeltool call "
    "--help\n"
    "exit status: 0 done, 1 the analysis failed, 2 bad input\n";

} // namespace

int main(int argc, char** argv)
{
    // Must come before argv[1] is made a string: with no argument that pointer is null, and argv +
    // 2 would lie past the end of the range.
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string command = argv[1];
    // `zeltool fit a.zel --json` gives {"a.zel", "--json"}; a command alone gives an empty list.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "info")
        return zel::RunInfoCommand(args, std::cout, std::cerr);
    if (command == "fit")
        return zel::RunFitCommand(args, std::cout, std::cerr);
    if (command == "report")
        return zel::RunReportCommand(args, std::cout, std::cerr);
    if (command == "import")
        return zel::RunImportCommand(args, std::cout, std::cerr);
    // Whole words are compared, so "fit-csv" is not caught by the "fit" test above.
    if (command == "fit-csv")
        return zel::RunFitCsvCommand(args, std::cout, std::cerr);
    if (command == "call")
        return zel::RunCallCommand(args, std::cout, std::cerr);
    // Only the first word counts here; `zeltool call --help` goes to the call handler.
    if (command == "help" || command == "--help" || command == "-h") {
        std::cout << kUsage;
        return 0;
    }
    // Goes to standard error with status 2, while requested help goes to standard output with 0.
    std::cerr << "zeltool: unknown command " << command << "\n" << kUsage;
    return 2;
}
