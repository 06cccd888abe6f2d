/*
 * Runs zeltool's file commands, from printing and fitting a record to importing, planning and
 * plotting. Each command hands its words, its syntax table and a lambda to RunCommand, which
 * parses the words into Options, answers --help, and otherwise runs the lambda inside Guarded. The
 * lambda fills a local DocumentData from a .zel file or from CSV rows (plan can also work from
 * options alone), then computes, prints or writes. Bad input is thrown as UsageError from any
 * depth and becomes status 2 in Guarded. The one piece of changeable state that outlives a command
 * is the PDF renderer, which has to be set before a PDF report is asked for.
 */
#include "tools/FileCommands.h"

#include "platform/archive/Archive.h"
#include "platform/archive/WholeFile.h"
#include "platform/core/MessageSink.h"
#include "record/AsciiReport.h"
#include "record/DocumentData.h"
#include "record/IsoQuality.h"
#include "record/JsonWriter.h"
#include "record/MeasurementFile.h"
#include "record/ProfileCompanion.h"
#include "record/RayleighUncertainty.h"
#include "record/ResultsJson.h"
#include "record/WaistLocation.h"
#include "record/WindowVerdict.h"
#include "tools/Analysis.h"
#include "tools/CausticPlot.h"
#include "tools/CommandLine.h"
#include "tools/CsvTable.h"
#include "tools/MeasurementReport.h"
#include "tools/Plausibility.h"
#include "tools/ResultsText.h"
#include "tools/StoreCommands.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace zel {
namespace {

// Bad input: the message has been written; the command ends with status 2.
struct UsageError {
    // Holds neither the leading "zeltool: " nor the final line end, since Guarded adds both. A
    // text of several lines has to carry the prefix on its second and later lines itself, as
    // LoadCsvIntoRecord arranges.
    std::string text;
};

// One struct serves all the commands: an option that a command's table lacks is refused by
// ParseCommandLine, so its field keeps the default here. An empty optional means "not given",
// which differs from a given 0: --laser-lens 0 is a valid distance.
struct Options {
    std::vector<std::string> positional;
    bool help = false;
    bool json = false;
    bool weighted = false;
    bool force = false; // take inputs that look like another unit
    std::optional<float> wavelength, focal, laserLens, lensHead;
    std::optional<float> m2, waistDiameter, waistLocation, window; // plan
    // ParseOptions lets through just "x", "y" and "both", so the plot command may decide by
    // exclusion: X is drawn unless this is "y", Y unless it is "x".
    std::string axis = "both";                                     // plot
    std::optional<std::string> size, title;                        // plot
    std::optional<float> dpi;                                      // plot
    // fit: the widths the caustic is fitted on, the run's ("profiler") or the ISO 11146 second
    // moments of the profiles kept beside the file ("second-moment").
    std::string widths = "profiler";
};

// The number options and where they go. `laser`: one of what the plan command needs to plan
// from a laser's description instead of a file.
struct NumberOption {
    // Has to be spelled as in the command's OptionSyntax table, since ParseOptions looks the value
    // up under this name.
    const char* name;
    // A pointer to the member, so that one loop can store into any of the number fields and the
    // plan command can ask by the same table which of them are still empty.
    std::optional<float> Options::*value;
    // False for --window, because planning finds a window without it: the one the file implies or
    // the standard head's.
    bool laser;
};
// A new number option needs a row here and an entry in the table of each command that takes it.
// The order matters to the user: planning without a file names the first missing option in this
// order.
constexpr NumberOption kNumberOptions[] = {
    {"--wavelength", &Options::wavelength, true},
    {"--focal", &Options::focal, true},
    {"--laser-lens", &Options::laserLens, true},
    {"--lens-head", &Options::lensHead, true},
    {"--m2", &Options::m2, true},
    {"--waist-diameter", &Options::waistDiameter, true},
    {"--waist-location", &Options::waistLocation, true},
    {"--window", &Options::window, false},
};

// The whole word has to be a number: strtod stops at the "m" of "12mm", so `end` falls short of
// the text's end and the word is refused. The bound of 3.0e38 lies below the largest float (about
// 3.4e38), which keeps the narrowing at the end from overflowing. "nan" and "inf", which strtod
// accepts, are refused too, so callers can compare the result without thinking of NaN.
float ParseOptionNumber(const std::string& name, const std::string& text)
{
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) ||
        errno == ERANGE || std::fabs(value) > 3.0e38)
        throw UsageError{name + " needs a number, not \"" + text + "\""};
    return static_cast<float>(value);
}

// The options every command may take, described once for parsing and for --help.
const OptionSyntax kJsonOption{"--json", "", "print JSON instead of text"};
const OptionSyntax kWeightedOption{"--weighted", "",
                                   "weight the ISO fit by 1/d² (the window's Weight Fit)"};
const OptionSyntax kForceOption{"--force", "",
                                "take inputs that look like another unit (see below) as they are"};
// The options LoadCsvIntoRecord requires; planning without a file requires them as well, along
// with the beam's own three. Join adds each command's further options to a copy.
const std::vector<OptionSyntax> kSetUpOptions = {
    {"--wavelength", "NM", "laser wavelength in nm (633 for a HeNe laser)"},
    {"--focal", "MM", "focal length of the lens in mm"},
    {"--laser-lens", "MM", "distance from the laser's output to the lens in mm"},
    {"--lens-head", "MM", "distance from the lens to the scan head at stage position 0, mm"},
};
const char* const kFileExitStatus =
    "0 done, 1 the analysis failed (its codes are printed), 2 bad input\n"
    "or an option that is not understood (one line on standard error, no output file left\n"
    "behind).";
// This is only the description: the tests are made by ImplausibleSetUp and ImplausibleWidths, so a
// limit changed there has to be changed in this text too.
const char* const kPlausibilityNote =
    "Inputs that are surely in another unit are refused unless --force is given: a wavelength\n"
    "below 150 nm or above 20 µm (20000 nm), a focal length below 1 mm, widths below 10 µm or\n"
    "above 50 mm (50000 µm).";
const char* const kCsvNote =
    "DATA.csv holds rows of position_mm, width_x_um, width_y_um separated by commas,\n"
    "semicolons or tabs (a header that names the columns, in any order, tells which; '#' lines\n"
    "and blank lines are skipped; a UTF-8 byte-order mark is allowed). A row may leave one\n"
    "width empty: that axis leaves the location out, the other keeps it. DATA.csv \"-\" reads\n"
    "standard input. Positions are stage positions in mm (0-500), widths beam diameters in µm.";

// Takes `a` by value and appends to that copy, so the shared kSetUpOptions stays as it is for the
// next command's table.
std::vector<OptionSyntax> Join(std::vector<OptionSyntax> a, const std::vector<OptionSyntax>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Parses the words after a command's name by the command's table.
Options ParseOptions(const std::vector<std::string>& args, const CommandSyntax& syntax)
{
    CommandLine line;
    std::string problem;
    // Everything after this relies on the words having passed the table: the lookups below ask for
    // every command's options, and one that this command does not take simply comes back as not
    // given.
    if (!ParseCommandLine(args, syntax, line, problem))
        throw UsageError{problem + " (zeltool COMMAND --help lists the options)"};
    Options options;
    options.positional = line.positional;
    options.help = line.help;
    options.json = line.Has("--json");
    options.weighted = line.Has("--weighted");
    options.force = line.Has("--force");
    // An option given more than once counts with its last value, as CommandLine promises; the loop
    // stores each value through the row's member pointer. --dpi is read separately below because
    // it has no row in kNumberOptions.
    for (const auto& [name, value, laser] : kNumberOptions)
        if (const std::string* text = line.Value(name))
            options.*value = ParseOptionNumber(name, *text);
    if (const std::string* dpi = line.Value("--dpi"))
        options.dpi = ParseOptionNumber("--dpi", *dpi);
    if (const std::string* size = line.Value("--size"))
        options.size = *size;
    if (const std::string* title = line.Value("--title"))
        options.title = *title;
    if (const std::string* axis = line.Value("--axis")) {
        options.axis = *axis;
        if (options.axis != "x" && options.axis != "y" && options.axis != "both")
            throw UsageError{"--axis takes x, y or both, not \"" + options.axis + "\""};
    }
    if (const std::string* widths = line.Value("--widths")) {
        options.widths = *widths;
        if (options.widths != "profiler" && options.widths != "second-moment")
            throw UsageError{"--widths takes profiler or second-moment, not \"" + options.widths +
                             "\""};
    }
    return options;
}

// Has to run before a command indexes options.positional, which is not checked again. The message
// quotes the first line of the usage only; where the usage is a single line, find gives npos and
// substr takes all of it.
void ExpectPositional(const Options& options, size_t count, const CommandSyntax& syntax)
{
    if (options.positional.size() != count)
        throw UsageError{"usage: " + syntax.usage.substr(0, syntax.usage.find('\n')) +
                         " (--help for more)"};
}

// Declared ahead because LoadFile calls it before its definition.
void PrintNotes(const CollectingMessageSink& sink, std::ostream& err);

// Refuses an output that is the input under another name (or the same one): compared by device
// and inode, so "./a.zel", a symbolic link and a hard link are all caught. An output that does
// not exist yet cannot be the input.
void RefuseSameFile(const std::string& input, const std::string& output)
{
    struct stat in {};
    struct stat out {};
    // stat follows symbolic links, so a link is compared by what it points to. If either path
    // cannot be examined there is nothing to compare: a missing input is reported later by the
    // reader, and "-" for standard input normally names no file.
    if (::stat(input.c_str(), &in) != 0 || ::stat(output.c_str(), &out) != 0)
        return;
    // Both numbers are needed, since an inode number is unique only within its device. The callers
    // run this before they write, because opening the output for writing could already have
    // emptied the input.
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw UsageError{output + " is the same file as " + input +
                         "; writing it would destroy the input"};
}

// Loads a .zel file and its companion into `doc`, reporting a missing, unreadable or damaged
// file as bad input; what the reader has to say of an old file goes to `err` as notes, and so
// does a companion that is damaged or not the file's own (which is then not used). Returns why
// the document holds no companion's data, empty when it does.
std::string LoadFile(const std::string& path, DocumentData& doc, std::ostream& err)
{
    // Notes are collected first and printed only after a successful load. When one of the
    // exceptions below is turned into a UsageError, PrintNotes is not reached and the user sees
    // the error alone.
    CollectingMessageSink sink;
    std::string why;
    try {
        // The bytes stay at hand after the record is parsed because LoadCompanionInto needs them
        // too, to go with the path when it looks at the companion.
        const std::vector<std::uint8_t> bytes = ReadWholeFile(path, kMaxMeasurementFileBytes);
        LoadMeasurement(bytes, doc.m_params, sink);
        // `why` is cleared on success so that callers can take an empty string to mean "the
        // companion's data is in the document". Having no profiles at all (kNoProfilesKept) is an
        // ordinary case: it is returned as the reason but gives no note.
        if (LoadCompanionInto(path, bytes, doc, why) == CompanionRead::read)
            why.clear();
        else if (!why.empty() && why != kNoProfilesKept)
            sink.notes.push_back("the profiles and readings kept beside it were not used: " + why);
    } catch (const CFileException& e) {
        throw UsageError{path + ": " + e.what()};
    } catch (const CArchiveException& e) {
        throw UsageError{path + ": not a readable measurement file (" + std::string(e.what()) +
                         ")"};
    }
    // LoadMeasurement is handed only the parameters, so the document's own mode is set here from
    // the record. LoadCsvIntoRecord likewise sets both modes.
    doc.m_wCurrentMode = doc.m_params.m_wMode;
    PrintNotes(sink, err);
    return why;
}

// A file holds what was measured and is not refused, but values in another unit are said.
void WarnOfOtherUnits(const std::string& path, const CParameters& p, std::ostream& err)
{
    // The widths of both axes go into one list so that one call judges them together. Locations
    // not measured are still in it as kWidthNotMeasured entries. Both the set-up and the widths
    // are tested, so a file can get two warnings.
    std::vector<float> widths = p.m_lstWidth[0];
    widths.insert(widths.end(), p.m_lstWidth[1].begin(), p.m_lstWidth[1].end());
    for (const std::string& problem :
         {ImplausibleSetUp(p.m_fWavelength, p.m_fFocalLength), ImplausibleWidths(widths)})
        if (!problem.empty())
            err << "zeltool: warning: " << path << ": " << problem << "\n";
}

void PrintNotes(const CollectingMessageSink& sink, std::ostream& err)
{
    // A line end is added only where the note lacks one. Emptiness is tested first because back()
    // on an empty string is undefined.
    for (const std::string& note : sink.notes)
        err << "zeltool: note: " << note << (note.empty() || note.back() != '\n' ? "\n" : "");
}

// Builds a record from a CSV file ("-": standard input) and the set-up options; all four
// options are required. A width a row leaves empty is stored as not measured (-1). Values that
// are surely in another unit are refused unless --force, when they are warned of on `err`.
void LoadCsvIntoRecord(const Options& options, const std::string& csvPath, DocumentData& doc,
                       std::ostream& err)
{
    // Holds pointers to the fields so that the loop can name the first missing option. The values
    // are dereferenced right after it, which is valid only because every one of the four has been
    // found present.
    const std::pair<const char*, const std::optional<float>*> required[] = {
        {"--wavelength", &options.wavelength},
        {"--focal", &options.focal},
        {"--laser-lens", &options.laserLens},
        {"--lens-head", &options.lensHead},
    };
    for (const auto& [name, value] : required)
        if (!value->has_value())
            throw UsageError{std::string("missing ") + name};
    // A zero wavelength or focal length is refused, whereas the two distances further down may be
    // 0: a lens right at the laser's output is a real set-up.
    if (*options.wavelength <= 0.0f)
        throw UsageError{"--wavelength must be above 0 nm"};
    if (*options.focal <= 0.0f)
        throw UsageError{"--focal must be above 0 mm"};
    if (*options.laserLens < 0.0f || *options.lensHead < 0.0f)
        throw UsageError{"distances must not be negative"};

    const std::string name = csvPath == "-" ? std::string("standard input") : csvPath;
    // Both buffers are declared out here, not inside the branches, because `content` is a view
    // into one of them and has to stay valid until ParseCsvWidthTable has returned.
    std::string text;
    std::vector<std::uint8_t> bytes;
    if (csvPath == "-") {
        // istreambuf_iterator takes the raw characters. An istream_iterator would skip white space
        // and so lose the line ends that separate the rows.
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        try {
            bytes = ReadWholeFile(csvPath);
        } catch (const CFileException& e) {
            // Caught here, although Guarded handles CFileException as well, so that the message
            // names the CSV file in the same form as other bad input.
            throw UsageError{csvPath + ": " + e.what()};
        }
    }
    // The file's bytes are parsed where they were read, not copied first.
    const std::string_view content =
        csvPath == "-"
            ? std::string_view(text)
            : std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    CsvWidthTable table;
    std::string error;
    if (!ParseCsvWidthTable(content, table, error)) {
        // One refused row per line, each named by the file.
        std::string named;
        std::istringstream lines(error);
        for (std::string line; std::getline(lines, line);)
            named += (named.empty() ? "" : "\nzeltool: ") + name + ": " + line;
        throw UsageError{named};
    }

    CParameters& p = doc.m_params;
    // Each row appends one entry to all three lists, which keeps them parallel: index i is the
    // same location in each. The rows arrive sorted by position. They are added to whatever the
    // lists hold, so `doc` has to be fresh.
    for (const CsvWidthRow& row : table.rows) {
        p.m_lstPosition.push_back(row.position);
        // The parser marks an empty width with NaN, while the record marks it with
        // kWidthNotMeasured. It is translated here so that no NaN gets into the fit or the saved
        // file.
        p.m_lstWidth[0].push_back(std::isnan(row.widthX) ? kWidthNotMeasured : row.widthX);
        p.m_lstWidth[1].push_back(std::isnan(row.widthY) ? kWidthNotMeasured : row.widthY);
    }
    std::vector<float> widths = p.m_lstWidth[0];
    widths.insert(widths.end(), p.m_lstWidth[1].begin(), p.m_lstWidth[1].end());
    const std::string problems[] = {ImplausibleSetUp(options.wavelength, options.focal),
                                    ImplausibleWidths(widths)};
    // The loop variable has to be a reference: the address comparison below tells the second
    // entry, about the widths, from the first, and a copy would have another address. Only the
    // widths come from the CSV file, so only their message is given its name; the set-up came from
    // options.
    for (const std::string& problem : problems) {
        if (problem.empty())
            continue;
        const std::string where = &problem == &problems[1] ? name + ": " : std::string();
        // Without --force the first problem ends the command, so a set-up problem hides one with
        // the widths. With --force the loop goes on and warns of both.
        if (!options.force)
            throw UsageError{where + problem + " (--force takes the values as they are)"};
        err << "zeltool: warning: " << where << problem << "\n";
    }

    p.m_fWavelength = *options.wavelength;
    p.m_fFocalLength = *options.focal;
    p.m_fLaserLensDistance = *options.laserLens;
    p.m_fLensScanHeadDistance = *options.lensHead;
    // The record refers to lens 0, so the given focal length is also written into the first entry
    // of m_arrLens below, to keep the two in agreement. That entry has to exist already.
    p.m_nLensIndex = 0;
    p.m_wMode = kModeIso;
    // The CSV carries no time of measurement, so the record is dated with the moment it is built.
    p.m_dtMeasurement = COleDateTime::GetCurrentTime();
    doc.m_arrLens.front().m_dNominalFocalLength = *options.focal;
    doc.m_wCurrentMode = kModeIso;
}

// Computes both methods, prints them (the Rayleigh method only when the data can have one) and
// returns the exit status of the record's own method.
// With `err`, the results are judged against the limits the results store holds for the
// record's laser type, when it holds any.
int FitAndPrint(DocumentData& doc, const Options& options, bool withRayleigh, std::ostream& out,
                std::ostream* err = nullptr)
{
    // The results are left in `doc`, from which the printing functions take them; the returned
    // codes tell which fits failed. This has to come before any printing.
    const AnalysisCodes codes = ComputeBothMethods(doc, options.weighted);
    const bool secondMoments = options.widths == "second-moment";
    // Only a fit on other widths than the run's says which it used.
    std::ostringstream json;
    // The JSON is built even when text is wanted, because StoredLimitsVerdict judges the results
    // from it.
    PrintResultsJson(doc, codes, options.weighted, withRayleigh, json,
                     secondMoments ? options.widths.c_str() : nullptr);
    std::optional<MeasurementVerdict> verdict;
    // `err` doubles as the switch for judging: fit passes it, while fit-csv leaves it null, as its
    // record is given no laser type to find limits by. `verdict` then stays empty and the output
    // has no verdict.
    if (err != nullptr) {
        std::string note;
        verdict =
            StoredLimitsVerdict(doc.m_params.m_strLaserType, json.str(),
                                doc.m_params.m_wMode == kModeRayleigh ? "rayleigh" : "iso", note);
        if (!note.empty())
            *err << "zeltool: " << note << "\n";
    }
    // With a verdict the JSON is rewritten by WithVerdict and a line end is added; without one the
    // text from PrintResultsJson goes out unchanged.
    if (options.json) {
        out << (verdict ? WithVerdict(json.str(), verdict->verdict, JoinReasons(verdict->reasons)) +
                              "\n"
                        : json.str());
    } else {
        PrintResultsText(doc, codes, options.weighted, withRayleigh, out, secondMoments);
        if (verdict)
            out << "Verdict against the limits of "
                << SplitLaserTypeField(doc.m_params.m_strLaserType).type << ": "
                << VerdictText(verdict->verdict, JoinReasons(verdict->reasons)) << "\n";
    }
    // The status comes from the fit's codes alone. A beam that misses the stored limits is
    // reported in the verdict but does not change it.
    return ExitStatusFor(doc, codes);
}

// Turns the exceptions that stand for bad input or a failed file operation into one message and
// status 2. Exceptions of other types pass through to the caller. LoadFile and LoadCsvIntoRecord
// convert their own read errors, so the second handler serves file errors raised elsewhere in a
// body.
template <typename Body> int Guarded(std::ostream& err, Body body)
{
    try {
        return body();
    } catch (const UsageError& e) {
        err << "zeltool: " << e.text << "\n";
        return 2;
    } catch (const CFileException& e) {
        err << "zeltool: " << e.what() << "\n";
        return 2;
    }
}

// Parses the command's words by its table, answers --help, and runs `body` on the options.
template <typename Body>
int RunCommand(const std::vector<std::string>& args, const CommandSyntax& syntax, std::ostream& out,
               std::ostream& err, Body body)
{
    // Parsing happens inside the guard as well, so an unknown option ends with status 2 like any
    // other bad input.
    return Guarded(err, [&] {
        const Options options = ParseOptions(args, syntax);
        // Answered before the body runs, and so before ExpectPositional: "zeltool fit --help"
        // needs no file name.
        if (options.help) {
            out << HelpText(syntax);
            return 0;
        }
        return body(options);
    });
}

const CommandSyntax& InfoSyntax()
{
    // Built on the first call and kept, as in the other syntax functions. RunCommand and the
    // command's lambda thus refer to one table, and the reference stays valid for the whole run.
    static const CommandSyntax syntax{
        "zeltool info FILE.zel [--json]",
        "Prints the whole measurement record of FILE.zel: the laser and lens set-up, operator,\n"
        "laser type and date, the scan-head settings, the Rayleigh run's stored values and every\n"
        "location with its X and Y widths (µm; -1.00 marks a location not measured).",
        {kJsonOption},
        "0 done, 2 the file cannot be read.",
        {"zeltool info examples/iso-measurement.zel"}};
    return syntax;
}

const CommandSyntax& FitSyntax()
{
    static const CommandSyntax syntax{
        "zeltool fit FILE.zel [--weighted] [--json] [--widths profiler|second-moment]",
        "Computes both M² methods for X and Y from the record, as the window does after it opens\n"
        "a file: the ISO 11146 fit of the squared diameter against the distance behind the lens,\n"
        "and the Rayleigh method from the stored Rayleigh run (when the file holds one). Each\n"
        "result is that of the laser's beam, transformed back through the lens: M², the waist\n"
        "diameter D0 (µm), the waist location Z0 (mm from the laser's output, positive towards\n"
        "the lens, negative behind the output), the full divergence angle Theta (mrad) and the\n"
        "Rayleigh length Zr (mm); ± is one standard deviation. A failed fit shows only its code.\n"
        "With --widths second-moment the caustic is fitted, the same way, on the ISO 11146\n"
        "second-moment widths of the profiles kept beside the file (FILE.zel.profiles).\n"
        "docs/results.md explains every number.",
        {kWeightedOption,
         kJsonOption,
         {"--widths", "WHICH",
          "profiler: the widths the run read (default); second-moment: the ISO 11146 second "
          "moments of the kept profiles"}},
        std::string(kFileExitStatus) + " The status follows the record's own method.",
        {"zeltool fit examples/iso-measurement.zel", "zeltool fit run1.zel --weighted --json"}};
    return syntax;
}

const CommandSyntax& ReportSyntax()
{
    static const CommandSyntax syntax{
        "zeltool report FILE.zel OUT.asc|OUT.pdf [--weighted]",
        "OUT.asc: writes the ASCII report of FILE.zel (tab-separated, Windows-1252, CR LF), with\n"
        "the results of both methods as the window's Save As .asc writes them.\n"
        "OUT.pdf: writes the measurement report on two A4 pages: the laser and lens set-up,\n"
        "operator, laser type and time, the results of both methods with their σ, the\n"
        "placement verdicts and the caustic plot; then the measured widths.",
        {kWeightedOption},
        "0 written, 2 bad input or OUT cannot be written.",
        {"zeltool report run1.zel run1.asc", "zeltool report run1.zel run1.pdf"}};
    return syntax;
}

// Keeps the renderer in a function-local static and returns it by reference, so SetReportRenderer
// can replace it and RunReportCommand can test and call it. It is empty until set. Nothing guards
// it against use from several threads at once.
ReportRenderer& PdfRenderer()
{
    static ReportRenderer render;
    return render;
}

// Decides the report's format by the last four characters in any case, so "RUN1.PDF" counts. Any
// other name, "run1.txt" included, gets the ASCII report.
bool EndsWithPdf(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char takes for non-ASCII bytes where it is signed.
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".pdf";
}

const CommandSyntax& ImportSyntax()
{
    static const CommandSyntax syntax{
        "zeltool import DATA.csv OUT.zel --wavelength NM --focal MM --laser-lens MM --lens-head "
        "MM\n"
        "       [--force]",
        std::string("Makes a measurement file from hand-taken widths, to open in zel or fit "
                    "later.\n") +
            kCsvNote + "\n" + kPlausibilityNote,
        Join(kSetUpOptions, {kForceOption}),
        kFileExitStatus,
        {"zeltool import widths.csv run1.zel --wavelength 633 --focal 200 --laser-lens 10 "
         "--lens-head 30"}};
    return syntax;
}

const CommandSyntax& FitCsvSyntax()
{
    static const CommandSyntax syntax{
        "zeltool fit-csv DATA.csv --wavelength NM --focal MM --laser-lens MM --lens-head MM\n"
        "       [--weighted] [--json] [--force]",
        std::string("Fits hand-taken widths by the ISO method without writing a file; the "
                    "results are\nthose of zeltool fit.\n") +
            kCsvNote + "\n" + kPlausibilityNote,
        Join(kSetUpOptions, {kWeightedOption, kJsonOption, kForceOption}),
        kFileExitStatus,
        {"zeltool fit-csv widths.csv --wavelength=633 --focal=200 --laser-lens=10 --lens-head=30",
         "cat widths.csv | zeltool fit-csv - --wavelength 1064 --focal 150 --laser-lens 0 "
         "--lens-head 25 --json"}};
    return syntax;
}

const CommandSyntax& PlanSyntax()
{
    // The first line of the usage is the form with a file, and it is the one ExpectPositional
    // quotes when the number of file names is wrong.
    static const CommandSyntax syntax{
        "zeltool plan FILE.zel [--weighted] [--window MM]\n"
        "       zeltool plan --wavelength NM --focal MM --laser-lens MM --lens-head MM --m2 M2\n"
        "                    --waist-diameter UM --waist-location MM [--window MM] [--force]",
        "Proposes 10 to 15 stage positions that meet the ISO 11146 placement rule (about half\n"
        "within one Rayleigh length zR' of the focused waist, about half beyond two), from a\n"
        "first rough measurement in FILE.zel or from the laser's expected beam. Every position\n"
        "keeps the predicted beam diameter under 40 % of the scan head's window, where the\n"
        "head still reads it right; when the placement cannot be met there, it says what would\n"
        "help.\n" +
            std::string(kPlausibilityNote),
        Join(kSetUpOptions,
             {{"--m2", "M2", "expected beam quality factor M² (1 or more)"},
              {"--waist-diameter", "UM", "expected waist diameter of the laser's beam, µm"},
              {"--waist-location", "MM",
               "expected waist location, mm from the laser's output (negative: behind it)"},
              {"--window", "MM",
               "the scan head's window, mm (default: the file's head, else the standard 9 mm)"},
              kWeightedOption,
              kForceOption}),
        "0 positions printed, 1 no placement fits the stage's travel and the window, 2 bad "
        "input.",
        {"zeltool plan rough.zel",
         "zeltool plan --wavelength 633 --focal 200 --laser-lens 10 --lens-head 30 --m2 1.5 "
         "--waist-diameter 400 --waist-location -970"}};
    return syntax;
}

const CommandSyntax& PlotSyntax()
{
    static const CommandSyntax syntax{
        "zeltool plot FILE.zel OUT.png|svg|pdf [--axis x|y|both] [--weighted] [--size WxH[mm|px]]\n"
        "       [--dpi N] [--title TEXT]",
        "Draws the caustic of FILE.zel: the measured diameters (4σ or clip, as measured) of the\n"
        "focused beam behind the lens against the stage position, the fitted hyperbola, the\n"
        "waist and ±zR' marks, the ISO zones, the residuals, and each axis's placement verdict;\n"
        "the legend stands beside the data. The format follows OUT's extension.",
        {{"--axis", "x|y|both", "the axes to draw (both)"},
         kWeightedOption,
         {"--size", "WxH",
          "the figure's size: 160x100mm, or 1600x1000 (px, the default unit);"
          " 264x185mm by default"},
         {"--dpi", "N", "the PNG's resolution (96); text keeps its size on the page"},
         {"--title", "TEXT", "the title instead of the M² of each axis"}},
        "0 written, 1 a chosen axis has no fit (the plot is written without its curve), 2 bad\n"
        "input or OUT cannot be written.",
        {"zeltool plot run1.zel run1.pdf", "zeltool plot run1.zel x.png --axis x",
         "zeltool plot run1.zel fig3.png --size 85x60mm --dpi 600 --title 'HeNe, X and Y'"}};
    return syntax;
}

// --size, --dpi and --title onto the figure. Sizes in mm become logical pixels of 1/96 inch.
void ApplyFigureOptions(const Options& options, CausticPlot& plot)
{
    // The resolution is applied before the size because a size in pixels is converted with
    // plot.dpi. In the other order it would be converted with the old resolution.
    if (options.dpi) {
        if (!(*options.dpi >= 30.0f && *options.dpi <= 2400.0f))
            throw UsageError{"--dpi takes 30 to 2400"};
        plot.dpi = *options.dpi;
    }
    if (options.size) {
        std::string text = *options.size;
        // Brings "160×100mm" and "160X100mm" to the small x that the scan below expects. The
        // multiplication sign takes more than one byte in UTF-8, hence the replacement by
        // times.size() and not by one character.
        for (const std::string times : {"×", "X"})
            if (const std::size_t at = text.find(times); at != std::string::npos)
                text.replace(at, times.size(), "x");
        double w = 0.0, h = 0.0;
        // Three letters and the terminating zero, matching the %3 in the scan's format.
        char unit[4] = {};
        int consumed = 0;
        const int n = std::sscanf(text.c_str(), "%lfx%lf%3[a-z]%n", &w, &h, unit, &consumed);
        const std::string u = n == 3 ? unit : "px";
        // With a unit, %n has stored how far the scan came: "160x100mm" gives n = 3 and consumed =
        // 9, its whole length, while "160x100mm2" leaves one character over and is refused.
        // Without a unit the scan stops before %n and `consumed` stays 0, so the text is checked
        // to hold nothing but digits, points and the x.
        const bool whole = (n == 3 && static_cast<std::size_t>(consumed) == text.size()) ||
                           (n == 2 && text.find_first_not_of("0123456789.x") == std::string::npos);
        if (!whole || (u != "mm" && u != "px") || !(w > 0.0) || !(h > 0.0))
            throw UsageError{"--size takes WxH in px or mm, such as 1600x1000 or 160x100mm, not "
                             "\"" +
                             *options.size + "\""};
        // Both branches end in logical pixels of 1/96 inch. 160 mm becomes 160 / 25.4 * 96, about
        // 604.7, at any resolution; 1600 px at 192 dpi becomes 800, which gives 1600 pixels again
        // when drawn at that resolution.
        if (u == "mm") {
            w = w / 25.4 * 96.0;
            h = h / 25.4 * 96.0;
        } else {
            // Pixels of the PNG: the logical size follows from the resolution.
            w = w * 96.0 / plot.dpi;
            h = h * 96.0 / plot.dpi;
        }
        // Tested on the logical size, so the resolution counts for pixel sizes: 1600x1000 passes
        // at 96 dpi, but at 600 dpi it is only 256x160 logical pixels and is refused.
        if (w < 300.0 || h < 200.0 || w > 20000.0 || h > 20000.0)
            throw UsageError{"--size " + *options.size +
                             " is outside 80x53 mm to 5 m (300x200 to 20000x20000 px at 96 dpi)"};
        plot.width = w;
        plot.height = h;
    }
    // Each side has its logical size times dpi / 96 pixels, so the resolution enters squared. The
    // test stands outside the --size branch because --dpi alone can exceed it: the default 264x185
    // mm at 2400 dpi would be about 24945x17480, or 436 million pixels.
    if (plot.width * plot.height * plot.dpi * plot.dpi / (96.0 * 96.0) > 2.0e8)
        throw UsageError{"the figure would have more than 200 million pixels; lower --dpi or "
                         "--size"};
    if (options.title)
        plot.title = *options.title;
}

// Refuses set-up values that are surely in another unit, unless --force.
void CheckPlausible(const Options& options)
{
    // Serves planning from options. The CSV commands make their own test, which also covers the
    // widths and warns when --force lets a value through; here a forced value passes silently.
    const std::string problem = ImplausibleSetUp(options.wavelength, options.focal);
    if (!problem.empty() && !options.force)
        throw UsageError{problem + " (--force takes it as it is)"};
}

} // namespace

// Has to be called before RunReportCommand is given a .pdf name. Without it, or with an empty
// function, such a report is refused as bad input while the ASCII report still works.
void SetReportRenderer(ReportRenderer render)
{
    PdfRenderer() = std::move(render);
}

int RunInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return RunCommand(args, InfoSyntax(), out, err, [&](const Options& options) {
        ExpectPositional(options, 1, InfoSyntax());
        DocumentData doc;
        // The returned reason is dropped because only the record is printed, which does not depend
        // on the companion. Notes about a damaged one still reach `err`.
        LoadFile(options.positional[0], doc, err);
        if (options.json)
            PrintRecordJson(doc.m_params, out);
        else
            PrintRecordText(doc.m_params, out);
        return 0;
    });
}

int RunFitCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return RunCommand(args, FitSyntax(), out, err, [&](const Options& options) {
        ExpectPositional(options, 1, FitSyntax());
        DocumentData doc;
        std::string why = LoadFile(options.positional[0], doc, err);
        // Runs before the widths are replaced below, so the warning concerns the values stored in
        // the file.
        WarnOfOtherUnits(options.positional[0], doc.m_params, err);
        if (options.widths == "second-moment") {
            // The caustic on the ISO 11146 widths of the kept profiles, with the same fit.
            std::array<std::vector<float>, 2> widths;
            // The order of the two tests matters: SecondMomentWidths is called only when the
            // companion was read, and on failure it puts its own reason into `why`. Either way
            // `why` holds the text to print.
            if (!why.empty() ||
                !SecondMomentWidths(doc.m_params, doc.m_profileCompanion, widths, why)) {
                err << "zeltool: " << options.positional[0] << ": " << why << "\n";
                // Status 1, not 2: the file itself was readable, but the analysis asked for cannot
                // be made from it.
                return 1;
            }
            // Replaces the widths in memory only; the file is not written. The fit then runs on
            // them as if the run had read them, and options.widths makes FitAndPrint say which
            // widths were used.
            doc.m_params.m_lstWidth[0] = std::move(widths[0]);
            doc.m_params.m_lstWidth[1] = std::move(widths[1]);
        }
        return FitAndPrint(doc, options, true, out, &err);
    });
}

int RunReportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return RunCommand(args, ReportSyntax(), out, err, [&](const Options& options) {
        ExpectPositional(options, 2, ReportSyntax());
        // Comes before the file is loaded, so a mistaken pair of names costs no work and leaves
        // the input untouched.
        RefuseSameFile(options.positional[0], options.positional[1]);
        DocumentData doc;
        LoadFile(options.positional[0], doc, err);
        if (EndsWithPdf(options.positional[1])) {
            // An empty std::function would throw std::bad_function_call when called, so it is
            // turned into a plain message before the report is built.
            if (!PdfRenderer())
                throw UsageError{"this zeltool writes no PDF reports"};
            std::string error;
            MeasurementReport report = BuildMeasurementReport(
                doc.m_params, options.weighted, doc.m_rayReadings, &doc.m_profileCompanion);
            std::string note;
            AddStoredVerdict(report, doc.m_params, options.weighted, note);
            if (!note.empty())
                err << "zeltool: " << note << "\n";
            if (!PdfRenderer()(report, options.positional[1], error))
                throw UsageError{error};
        } else {
            // ExportAscii takes the results from the document, so they have to be computed first.
            // The codes are not looked at: a failed fit still gives a report, and the status says
            // only whether it was written.
            ComputeBothMethods(doc, options.weighted);
            ExportAscii(doc, options.positional[1]);
        }
        out << "wrote " << options.positional[1] << "\n";
        return 0;
    });
}

int RunImportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return RunCommand(args, ImportSyntax(), out, err, [&](const Options& options) {
        ExpectPositional(options, 2, ImportSyntax());
        DocumentData doc;
        RefuseSameFile(options.positional[0], options.positional[1]);
        LoadCsvIntoRecord(options, options.positional[0], doc, err);
        // Reached only after every row and option has been accepted, because the loader throws
        // otherwise. Refused input therefore leaves no output file behind.
        SaveMeasurementFile(options.positional[1], doc.m_params);
        out << "wrote " << options.positional[1] << " (" << doc.m_params.m_lstPosition.size()
            << " locations)\n";
        return 0;
    });
}

int RunFitCsvCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return RunCommand(args, FitCsvSyntax(), out, err, [&](const Options& options) {
        ExpectPositional(options, 1, FitCsvSyntax());
        DocumentData doc;
        LoadCsvIntoRecord(options, options.positional[0], doc, err);
        // No Rayleigh results are asked for, since the CSV gives only positions and widths, and no
        // `err` is passed, so the results are not judged against stored limits.
        return FitAndPrint(doc, options, false, out);
    });
}

namespace {

// A single beam, planned from options, is labelled "beam"; two, from a file, are X and Y by their
// index. Diameters are in mm here, unlike the µm of the option and of the record.
void PrintPlan(const std::vector<PlannedBeam>& beams, std::ostream& out)
{
    for (std::size_t a = 0; a < beams.size(); ++a)
        out << (beams.size() == 1 ? "beam" : (a == 0 ? "X" : "Y")) << ": waist at stage "
            << Fixed(beams[a].waistStage, 2) << " mm, zR' " << Fixed(beams[a].rayleigh, 2)
            << " mm, d0' " << Fixed(beams[a].waistDiameter, 3) << " mm\n";
}

} // namespace

int RunPlanCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return RunCommand(args, PlanSyntax(), out, err, [&](const Options& options) {
        std::vector<PlannedBeam> beams;
        // Zero is refused because it has a meaning of its own below: `given` is 0 when the option
        // is absent, which tells PlanningWindowMm to find the window itself.
        if (options.window && !(*options.window > 0.0f))
            throw UsageError{"--window must be above 0"};
        // The scan head's window, mm: given, else the one the file implies, else the standard
        // head's.
        const double given = options.window.value_or(0.0f);
        std::string windowSource;
        double window = 0.0;
        if (options.positional.size() == 1) {
            // From a first rough fit of a measurement file: both axes behind the lens.
            DocumentData doc;
            LoadFile(options.positional[0], doc, err);
            int failed = -1;
            // On failure `failed` holds the index of the axis without a fit, 0 for X, which the
            // message turns into a letter.
            if (!BeamsToPlan(doc.m_params, options.weighted, beams, failed))
                throw UsageError{options.positional[0] + ": the " +
                                 std::string(failed == 0 ? "X" : "Y") +
                                 " widths give no fit to plan from"};
            window = PlanningWindowMm(&doc, given, windowSource);
        } else {
            // Two or more file names also end up in this branch and are refused here; with none,
            // the plan comes from the options.
            ExpectPositional(options, 0, PlanSyntax());
            // All rows marked `laser` have to be present before the tests and the FocusedBeam call
            // below dereference them. The waist location is not tested for its sign, as a negative
            // one lies behind the laser's output.
            for (const auto& [name, value, laser] : kNumberOptions)
                if (laser && !(options.*value).has_value())
                    throw UsageError{std::string("missing ") + name};
            if (*options.wavelength <= 0.0f || *options.focal <= 0.0f || *options.m2 <= 0.0f ||
                *options.waistDiameter <= 0.0f)
                throw UsageError{
                    "--wavelength, --focal, --m2 and --waist-diameter must be above 0"};
            CheckPlausible(options);
            // The waist diameter is given in µm and planned in mm: --waist-diameter 400 is passed
            // as 0.4.
            beams.push_back(FocusedBeam(*options.wavelength, *options.focal, *options.laserLens,
                                        *options.lensHead, *options.m2,
                                        *options.waistDiameter / 1000.0, *options.waistLocation));
            window = PlanningWindowMm(nullptr, given, windowSource);
        }
        PrintPlan(beams, out);
        // The largest beam diameter the plan may use, in mm. At the 40 % named in the help text,
        // the standard 9 mm window gives 3.6 mm. The same value is printed and handed to
        // PlanPlacement.
        const double limit = kWindowFillsFrom * window;
        out << "window: " << windowSource << ", " << Fixed(window, 2)
            << " mm; every position keeps the beam under " << Fixed(limit, 2) << " mm ("
            << Fixed(100.0 * kWindowFillsFrom, 0) << " %)\n";
        // All beams go into one call, so for a file X and Y share a single list of stage
        // positions, as one run measures both axes.
        const PlacementPlan plan = PlanPlacement(beams, kStageTravelMin, kStageTravelMax, limit);
        // Finding no placement is an answer and not bad input, so the reason goes to `out` and the
        // status is 1.
        if (!plan.ok) {
            out << "no placement: " << plan.reason << "\n";
            return 1;
        }
        out << plan.stagePositions.size() << " stage positions (mm):\n";
        for (const double p : plan.stagePositions)
            out << "  " << Fixed(p, 2) << "\n";
        return 0;
    });
}

int RunPlotCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const PlotRenderer& render)
{
    return RunCommand(args, PlotSyntax(), out, err, [&](const Options& options) {
        ExpectPositional(options, 2, PlotSyntax());
        DocumentData doc;
        std::string why = LoadFile(options.positional[0], doc, err);
        WarnOfOtherUnits(options.positional[0], doc.m_params, err);
        const std::string& axis = options.axis;
        // With the profiles kept beside the file, their second moments are drawn too (a
        // companion refused has had its note from LoadFile).
        const bool companionRead = why.empty();
        std::array<std::vector<float>, 2> moments;
        // `companionRead` was taken from `why` before this call, which can overwrite `why` with a
        // reason of its own. The note below therefore appears only when the companion was read but
        // gave no moments; a refused one has already been reported.
        const bool withMoments =
            companionRead && SecondMomentWidths(doc.m_params, doc.m_profileCompanion, moments, why);
        if (companionRead && !withMoments && why != kNoProfilesKept)
            err << "zeltool: " << options.positional[0] << ": second moments not drawn: " << why
                << "\n";
        CausticPlot plot = withMoments ? BuildCausticPlot(doc.m_params, options.weighted,
                                                          axis != "y", axis != "x", moments)
                                       : BuildCausticPlot(doc.m_params, options.weighted,
                                                          axis != "y", axis != "x");
        // Applied to the finished plot so that the user's size, resolution and title replace those
        // BuildCausticPlot chose.
        ApplyFigureOptions(options, plot);
        std::string error;
        if (!render(plot, options.positional[1], error))
            throw UsageError{error};
        out << "wrote " << options.positional[1] << "\n";
        // The plot has been written by now. A drawn axis without a fit only changes the status to
        // 1, so a script can notice the missing curve and still use the picture.
        for (const CausticSeries& s : plot.series)
            if (!s.fitted)
                return 1;
        return 0;
    });
}

} // namespace zel
