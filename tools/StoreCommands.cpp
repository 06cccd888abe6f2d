/*
 * Carries out zeltool's store, history, limits and trend commands, and judges results against the
 * stored limits for the PDF report. Each command answers --help first, checks the shape of its
 * command line, then reaches the database through a ResultsKeeper made from the machine's
 * settings. Results go to `out` and problems to `err`, and the return value is the exit status
 * that the help texts give. The verdict functions have no such stream: they hand back an optional
 * verdict and put a store failure into `note`, so a report can be written without one.
 */
#include "tools/StoreCommands.h"

#include "platform/archive/WholeFile.h"
#include "record/JsonWriter.h"
#include "record/RecordEnums.h"
#include "record/ResultsJson.h"
#include "store/ResultsKeeper.h"
#include "store/ResultsQuantities.h"
#include "tools/TrendChart.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <sys/stat.h>

namespace zel {
namespace {

// The help texts go to `out` with status 0 when asked for, and to `err` with status 2 when the
// command line is wrong. They list the exit statuses, so a changed return value below needs a
// changed text here.
constexpr const char* kStoreHelp =
    "Usage: zeltool store sync | info\n"
    "  sync   forward the measurements that wait in the outbox to the shared results store\n"
    "  info   where the results are stored, how many, and how many wait\n"
    "The local store is SQLite in $XDG_DATA_HOME/zel/results.db (ZEL_RESULTS_DB moves it); the\n"
    "shared one is the postgresql:// URL of ZEL_RESULTS_URL or of the machine configuration's\n"
    "ResultsUrl (the password from ~/.pgpass or PGPASSFILE).\n"
    "Exit status: 0 done (sync: nothing waits), 1 measurements still wait or the store cannot be\n"
    "  opened, 2 a wrong command line.\n"
    "Example:\n"
    "  zeltool store sync\n";

constexpr const char* kHistoryHelp =
    "Usage: zeltool history [--type T] [--serial S] [--station S] [--operator O]\n"
    "                       [--since ISO8601] [--until ISO8601] [--limit N] [--json | --csv]\n"
    "       zeltool history --open ID [--output FILE.zel]\n"
    "The stored measurements, newest first: time, laser type and serial number, station,\n"
    "operator, method, M² and D0 per axis, the verdict. --open writes the record of one\n"
    "measurement as a .zel (default ID.zel) to open in zel or zeltool.\n"
    "Exit status: 0 listed or written, 1 the store cannot be read or the ID is unknown,\n"
    "  2 a wrong command line.\n"
    "Example:\n"
    "  zeltool history --serial A1234 --since 2027-01-01\n";

constexpr const char* kLimitsHelp =
    "Usage: zeltool limits TYPE\n"
    "       zeltool limits TYPE QUANTITY AXIS [--min X] [--max Y] [--guard K]\n"
    "       zeltool limits TYPE --clear\n"
    "The pass/fail limits of a laser type. QUANTITY is m2, d0_um (d0_mm in the ISO mode's\n"
    "files' own unit), z0_mm, theta_mrad or zr_mm; AXIS x, y or both. With --guard K a value\n"
    "passes only inside the limits by K times its σ.\n"
    "Exit status: 0 shown or set, 1 the store cannot be written, 2 a wrong command line.\n"
    "Example:\n"
    "  zeltool limits HeNe-633 m2 both --max 1.3\n";

constexpr const char* kTrendHelp =
    "Usage: zeltool trend QUANTITY --type T [--axis x|y] [--since ISO8601] [--until ISO8601]\n"
    "                     OUT.png|svg|pdf\n"
    "A control chart of the stored values of QUANTITY (m2, d0_um, z0_mm, theta_mrad, zr_mm)\n"
    "for laser type T on one axis (default x), oldest first: each value with its ±σ bar\n"
    "(failed measurements in red), the type's limits when it has any, and the mean with its\n"
    "±3 s lines (s the sample standard deviation of the values).\n"
    "Exit status: 0 written, 1 the store cannot be read or holds no such value, 2 a wrong\n"
    "  command line or output file.\n"
    "Example:\n"
    "  zeltool trend m2 --type HeNe-633 --axis y m2-y.png\n";

bool WantsHelp(const std::vector<std::string>& args)
{
    // Looks at all words, wherever they stand, and runs before any other check, so help is given
    // even on a command line that would be refused.
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            return true;
        }
    }
    return false;
}

// "--name value" or "--name=value" into `options`; other words into `words`. False for an
// option without its value.
bool SplitOptions(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                  std::map<std::string, std::string>& options, std::vector<std::string>& words,
                  std::ostream& err)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Only two dashes make an option. A word with a single dash, such as -5, counts as a plain
        // word.
        if (a.rfind("--", 0) != 0) {
            words.push_back(a);
            continue;
        }
        const std::size_t eq = a.find('=');
        // Without a "=" the position is npos and substr gives the whole word. With one, the first
        // "=" splits, so a value may hold further ones.
        const std::string name = a.substr(0, eq);
        bool takesValue = false;
        for (const std::string& v : valued) {
            takesValue = takesValue || v == name;
        }
        // Names outside `valued` get an empty value, flags and unknown options alike; telling them
        // apart is left to the caller. An option given twice keeps its last value.
        if (!takesValue) {
            options[name] = "";
        } else if (eq != std::string::npos) {
            options[name] = a.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next word is taken as it stands, even when it begins with a dash, so "--min
            // -0.5" works. Moving `i` on keeps that word from being read again as one of its own.
            options[name] = args[++i];
        } else {
            err << "zeltool: " << name << " needs a value\n";
            return false;
        }
    }
    return true;
}

std::string Number(double v, int digits = 4)
{
    // NaN and infinity print as a dash. QuantityOf relies on this: it returns NaN for a quantity
    // that was not stored, and the listing then shows "-".
    if (!std::isfinite(v)) {
        return "-";
    }
    char text[32];
    // `digits` counts significant digits, not decimals: with 4, 1.23456 becomes 1.235 and 632.816
    // becomes 632.8.
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

double QuantityOf(const StoredMeasurement& m, const std::string& quantity, const char* axis)
{
    // The first entry that matches both the name and the axis wins.
    for (const StoredQuantity& q : m.quantities) {
        if (q.quantity == quantity && q.axis == axis) {
            return q.value;
        }
    }
    return std::nan("");
}

std::string CsvField(const std::string& s)
{
    // A text without a comma, quote or line feed goes out bare. Otherwise it is put in quotes and
    // its own quotes are doubled: 5" lens, red becomes "5"" lens, red".
    if (s.find_first_of(",\"\n") == std::string::npos) {
        return s;
    }
    std::string quoted = "\"";
    for (const char c : s) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

} // namespace

std::optional<MeasurementVerdict> StoredLimitsVerdict(const std::string& laserTypeField,
                                                      const std::string& resultsJson,
                                                      const std::string& method, std::string& note)
{
    // Limits belong to a laser type, so the serial number is split off the field first. An empty
    // result has two meanings: with `note` untouched there was nothing to judge by (no type, no
    // store or no limits), and with `note` set the store could not be read.
    const std::string type = SplitLaserTypeField(laserTypeField).type;
    if (type.empty()) {
        return std::nullopt;
    }
    ResultsKeeper keeper(MachineStoreSettings());
    struct stat st {};
    // The local file is looked for only when no shared store is set: with a shared one, limits may
    // exist though this machine has no local file. A machine that never stored anything thus gets
    // no note about it.
    if (keeper.Settings().sharedUrl.empty() &&
        ::stat(LocalStorePath(keeper.Settings()).c_str(), &st) != 0) {
        return std::nullopt; // no store yet, so no limits
    }
    std::string error;
    ResultsStore* store = keeper.QueryStore(error);
    std::vector<QuantityLimit> limits;
    // A store that is set up but fails is worth telling the user, unlike a store that does not
    // exist, so this path fills `note`.
    if (store == nullptr) {
        note = "no verdict: " + error;
        return std::nullopt;
    }
    if (SqlStatus s = store->Limits(type, limits); !s) {
        note = "no verdict: " + s.message;
        return std::nullopt;
    }
    // Without limits there is no verdict at all, rather than a pass that nothing was measured
    // against.
    if (limits.empty()) {
        return std::nullopt;
    }
    // `method` picks which results of the JSON are judged, so it must be the method the verdict is
    // meant for.
    return JudgeMeasurement(ResultsQuantities(resultsJson, method), limits);
}

void AddStoredVerdict(MeasurementReport& report, const CParameters& record, bool weighted,
                      std::string& note)
{
    // The verdict is on the record's own method, with any mode but Rayleigh taken as ISO. The
    // record is analysed with the same `weighted` as the report, so that the verdict speaks of the
    // numbers shown there.
    const std::string method = record.m_wMode == kModeRayleigh ? "rayleigh" : "iso";
    const std::optional<MeasurementVerdict> verdict = StoredLimitsVerdict(
        record.m_strLaserType, AnalysedResultsJson(record, weighted, {}), method, note);
    // The verdict becomes one more line at the end of the set-up table, so this must run after
    // that table is filled and before the report is laid out.
    if (verdict) {
        report.setUp.emplace_back("Verdict",
                                  VerdictText(verdict->verdict, JoinReasons(verdict->reasons)));
    }
}

int RunStoreCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (WantsHelp(args)) {
        out << kStoreHelp;
        return 0;
    }
    // Exactly one word is allowed; a second one is refused rather than ignored, before any store
    // is opened.
    if (args.size() != 1 || (args[0] != "sync" && args[0] != "info")) {
        err << kStoreHelp;
        return 2;
    }
    ResultsKeeper keeper(MachineStoreSettings());
    if (args[0] == "info") {
        std::string error;
        // Asks for the local store by name and not for the one used for queries, since the count
        // and the outbox shown here are the local ones.
        ResultsStore* local = keeper.LocalStore(error);
        if (local == nullptr) {
            err << "zeltool store: " << error << "\n";
            return 1;
        }
        std::vector<std::string> waiting;
        local->Waiting(waiting);
        out << "local store     " << LocalStorePath(keeper.Settings()) << " (" << local->Count()
            << " measurements)\n"
            << "shared store    "
            << (keeper.Settings().sharedUrl.empty() ? "none" : keeper.Settings().sharedUrl) << "\n"
            << "station         " << keeper.Settings().station << "\n"
            << "waiting         " << waiting.size() << "\n";
        // Waiting measurements are no failure for info, which only reports their number; sync is
        // the one whose status tells of them.
        return 0;
    }
    const KeepOutcome outcome = keeper.Sync();
    // Success needs both flags, `stored` and then `shared`. Either one missing ends with the note
    // of the outcome and status 1, so a script can run sync again later.
    if (!outcome.stored) {
        err << "zeltool store: " << outcome.note << "\n";
        return 1;
    }
    if (!outcome.shared) {
        err << "zeltool store: " << outcome.note << "\n";
        return 1;
    }
    out << "nothing waits in the outbox\n";
    return 0;
}

int RunHistoryCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (WantsHelp(args)) {
        out << kHistoryHelp;
        return 0;
    }
    std::map<std::string, std::string> o;
    std::vector<std::string> words;
    if (!SplitOptions(args,
                      {"--type", "--serial", "--station", "--operator", "--since", "--until",
                       "--limit", "--open", "--output"},
                      o, words, err)) {
        return 2;
    }
    // SplitOptions lets unknown names through, so they are refused here. A new option must be
    // added to this list, and to the one above as well when it takes a value.
    for (const auto& [name, value] : o) {
        if (name != "--type" && name != "--serial" && name != "--station" && name != "--operator" &&
            name != "--since" && name != "--until" && name != "--limit" && name != "--open" &&
            name != "--output" && name != "--json" && name != "--csv") {
            err << "zeltool history: unknown option " << name << "\n" << kHistoryHelp;
            return 2;
        }
    }
    // History takes no plain words, and the two output forms exclude each other.
    if (!words.empty() || (o.count("--json") && o.count("--csv"))) {
        err << kHistoryHelp;
        return 2;
    }
    HistoryFilter f;
    // Indexing the map gives an empty text for an option that was not given and adds the entry to
    // the map. Tests by `count` further down therefore keep to --json and --csv, which are never
    // indexed.
    f.laserType = o["--type"];
    f.serialNumber = o["--serial"];
    f.station = o["--station"];
    f.operatorName = o["--operator"];
    f.sinceUtc = o["--since"];
    f.untilUtc = o["--until"];
    // A bare date as the upper bound means the whole day.
    if (f.untilUtc.size() == 10) {
        f.untilUtc += "T23:59:59Z";
    }
    f.id = o["--open"];
    // The record itself is asked for only when one measurement is to be opened; a listing does
    // without it.
    f.withRecord = !f.id.empty();
    // Without --limit the filter keeps its own default.
    if (!o["--limit"].empty()) {
        f.limit = std::atoi(o["--limit"].c_str());
    }
    ResultsKeeper keeper(MachineStoreSettings());
    std::string error;
    ResultsStore* store = keeper.QueryStore(error);
    if (store == nullptr) {
        err << "zeltool history: " << error << "\n";
        return 1;
    }
    std::vector<StoredMeasurement> found;
    if (SqlStatus s = store->History(f, found); !s) {
        err << "zeltool history: " << s.message << "\n";
        return 1;
    }
    // Opening comes before the output forms, so --open together with --json or --csv still writes
    // the record and lists nothing.
    if (!f.id.empty()) {
        if (found.empty()) {
            err << "zeltool history: no stored measurement has the ID " << f.id << "\n";
            return 1;
        }
        const std::string path = o["--output"].empty() ? f.id + ".zel" : o["--output"];
        // A failed write arrives as an exception; it is turned into a message and status 1 here,
        // like the other failures of the command.
        try {
            // The view only points at the bytes in `found`, so `found` must stay alive and
            // unchanged until the write returns.
            WriteWholeFileAtomically(
                path, std::string_view(reinterpret_cast<const char*>(found[0].record.data()),
                                       found[0].record.size()));
        } catch (const std::exception& e) {
            err << "zeltool history: " << e.what() << "\n";
            return 1;
        }
        out << path << "\n";
        return 0;
    }
    // With nothing found the JSON is an empty array, the CSV its heading line and the plain
    // listing empty, all with status 0: an empty history is an answer, not an error.
    if (o.count("--json")) {
        JsonWriter j(out);
        j.BeginArray();
        for (const StoredMeasurement& m : found) {
            j.BeginObject();
            j.Key("id").String(m.id);
            j.Key("measured_utc").String(m.measuredUtc);
            j.Key("station").String(m.station);
            j.Key("operator").String(m.operatorName);
            j.Key("laser_type").String(m.laserType);
            j.Key("serial_number").String(m.serialNumber);
            j.Key("method").String(m.method);
            j.Key("verdict").String(m.verdict);
            j.Key("verdict_reasons").String(m.verdictReasons);
            j.Key("zel_version").String(m.zelVersion);
            j.Key("record_sha256").String(m.recordSha256);
            j.Key("saved_path").String(m.savedPath);
            j.Key("quantities").BeginArray();
            for (const StoredQuantity& q : m.quantities) {
                j.BeginObject();
                j.Key("quantity").String(q.quantity);
                j.Key("axis").String(q.axis);
                j.Key("value").Number(q.value);
                j.Key("sigma").Number(q.sigma);
                j.EndObject();
            }
            j.EndArray();
            j.EndObject();
        }
        j.EndArray();
        out << "\n";
        return 0;
    }
    if (o.count("--csv")) {
        out << "id,measured_utc,station,operator,laser_type,serial_number,method,quantity,axis,"
               "value,sigma,verdict\n";
        for (const StoredMeasurement& m : found) {
            // One line per quantity, with the measurement's fields repeated on each. A measurement
            // with four quantities takes four lines, and one without any takes none.
            for (const StoredQuantity& q : m.quantities) {
                // The fields people type pass through CsvField; the others are written as stored.
                // Nine significant digits are enough to give back any single-precision value
                // exactly.
                out << m.id << "," << m.measuredUtc << "," << CsvField(m.station) << ","
                    << CsvField(m.operatorName) << "," << CsvField(m.laserType) << ","
                    << CsvField(m.serialNumber) << "," << m.method << "," << q.quantity << ","
                    << q.axis << "," << Number(q.value, 9) << "," << Number(q.sigma, 9) << ","
                    << m.verdict << "\n";
            }
        }
        return 0;
    }
    for (const StoredMeasurement& m : found) {
        const bool rayleigh = m.method == "rayleigh";
        const std::string d0 = rayleigh ? "d0_um" : "d0_um";
        // The serial number and the reasons bring their own "#" and brackets, so an empty one
        // leaves no stray mark. A missing M² or D0 shows as "-" by way of QuantityOf and Number.
        out << m.measuredUtc << "  " << m.laserType << (m.serialNumber.empty() ? "" : " #")
            << m.serialNumber << "  " << m.station << "  " << m.operatorName << "  " << m.method
            << "  M² " << Number(QuantityOf(m, "m2", "x")) << " / "
            << Number(QuantityOf(m, "m2", "y")) << "  D0 " << Number(QuantityOf(m, d0, "x"))
            << " / " << Number(QuantityOf(m, d0, "y")) << " µm  " << m.verdict
            << (m.verdictReasons.empty() ? "" : " (" + m.verdictReasons + ")") << "  " << m.id
            << "\n";
    }
    return 0;
}

int RunLimitsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (WantsHelp(args)) {
        out << kLimitsHelp;
        return 0;
    }
    std::map<std::string, std::string> o;
    std::vector<std::string> words;
    if (!SplitOptions(args, {"--min", "--max", "--guard"}, o, words, err)) {
        return 2;
    }
    // One word shows or clears the limits of a type, three set one; two would name a quantity
    // without its axis.
    if (words.empty() || (words.size() != 1 && words.size() != 3)) {
        err << kLimitsHelp;
        return 2;
    }
    ResultsKeeper keeper(MachineStoreSettings());
    std::string error;
    ResultsStore* store = keeper.QueryStore(error);
    if (store == nullptr) {
        err << "zeltool limits: " << error << "\n";
        return 1;
    }
    const std::string& type = words[0];
    // Clearing ends here without output, before the part that sets and lists.
    if (o.count("--clear")) {
        if (SqlStatus s = store->RemoveLimits(type); !s) {
            err << "zeltool limits: " << s.message << "\n";
            return 1;
        }
        return 0;
    }
    if (words.size() == 3) {
        // The names are checked here so that a misspelt quantity or axis is reported and not
        // stored as a limit.
        static const char* const kQuantities[] = {"m2",    "d0_um",      "d0_mm",
                                                  "z0_mm", "theta_mrad", "zr_mm"};
        bool known = false;
        for (const char* q : kQuantities) {
            known = known || words[1] == q;
        }
        if (!known || (words[2] != "x" && words[2] != "y" && words[2] != "both")) {
            err << "zeltool limits: unknown quantity or axis \"" << words[1] << " " << words[2]
                << "\"\n"
                << kLimitsHelp;
            return 2;
        }
        QuantityLimit l;
        l.laserType = type;
        l.quantity = words[1];
        l.axis = words[2];
        const auto number = [&](const char* name, double& into) {
            // An option not given is fine and leaves `into` at its default. The test uses `count`,
            // as indexing would add the entry and make the later check for --min or --max see an
            // option that was never typed.
            if (!o.count(name)) {
                return true;
            }
            char* end = nullptr;
            into = std::strtod(o[name].c_str(), &end);
            // The whole text must be a number: "1.3" passes, while "1.3x" stops short of its end
            // and an empty text is refused. strtod also accepts "inf" and "nan", which isfinite
            // turns away.
            return !o[name].empty() && *end == '\0' && std::isfinite(into);
        };
        // The numbers are read first, so the comparisons see the parsed values. A bound not given
        // keeps its default and still takes part in min > max, so that default must not make the
        // test true. A guard alone is refused, since it has no limit to narrow.
        if (!number("--min", l.min) || !number("--max", l.max) ||
            !number("--guard", l.guardSigma) || l.guardSigma < 0 || l.min > l.max ||
            (!o.count("--min") && !o.count("--max"))) {
            err << "zeltool limits: give --min and/or --max as numbers (min ≤ max) and --guard "
                   "as a number ≥ 0\n";
            return 2;
        }
        if (SqlStatus s = store->SetLimit(l); !s) {
            err << "zeltool limits: " << s.message << "\n";
            return 1;
        }
    }
    // Reached both for a bare type and after setting a limit, so a new limit is shown together
    // with the type's others as the store now holds them.
    std::vector<QuantityLimit> limits;
    store->Limits(type, limits);
    if (limits.empty()) {
        out << type << " has no limits\n";
    }
    for (const QuantityLimit& l : limits) {
        // The guard appears only above 0, since a guard of 0 leaves the limits as they are.
        out << type << "  " << l.quantity << " " << l.axis << "  min " << Number(l.min, 6)
            << "  max " << Number(l.max, 6)
            << (l.guardSigma > 0 ? "  guard " + Number(l.guardSigma, 3) + " σ" : "") << "\n";
    }
    return 0;
}

// Collects and checks the data, then leaves the drawing to `render`, which gets the chart and the
// output path, returns false on failure and puts the reason into its last argument. Nothing is
// drawn unless the chart has at least one point.
int RunTrendCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const TrendRenderer& render)
{
    if (WantsHelp(args)) {
        out << kTrendHelp;
        return 0;
    }
    std::map<std::string, std::string> o;
    std::vector<std::string> words;
    if (!SplitOptions(args, {"--type", "--axis", "--since", "--until"}, o, words, err)) {
        return 2;
    }
    for (const auto& [name, value] : o) {
        if (name != "--type" && name != "--axis" && name != "--since" && name != "--until") {
            err << "zeltool trend: unknown option " << name << "\n" << kTrendHelp;
            return 2;
        }
    }
    // `count` tells an axis left out, which becomes x, from an empty one, which is refused below.
    const std::string axis = o.count("--axis") ? o["--axis"] : "x";
    if (words.size() != 2 || o["--type"].empty() || (axis != "x" && axis != "y")) {
        err << kTrendHelp;
        return 2;
    }
    HistoryFilter f;
    f.laserType = o["--type"];
    f.sinceUtc = o["--since"];
    f.untilUtc = o["--until"];
    // A bare date has ten characters: 2027-01-31 becomes 2027-01-31T23:59:59Z, so the chart takes
    // in the whole of the last day, as history does.
    if (f.untilUtc.size() == 10) {
        f.untilUtc += "T23:59:59Z";
    }
    ResultsKeeper keeper(MachineStoreSettings());
    std::string error;
    ResultsStore* store = keeper.QueryStore(error);
    if (store == nullptr) {
        err << "zeltool trend: " << error << "\n";
        return 1;
    }
    std::vector<StoredMeasurement> found;
    std::vector<QuantityLimit> limits;
    if (SqlStatus s = store->History(f, found); !s) {
        err << "zeltool trend: " << s.message << "\n";
        return 1;
    }
    // Limits that cannot be read end the command, since a chart drawn without them would look like
    // one of a type that has none. An empty list is fine.
    if (SqlStatus s = store->Limits(f.laserType, limits); !s) {
        err << "zeltool trend: " << s.message << "\n";
        return 1;
    }
    const TrendChart chart = BuildTrendChart(found, f.laserType, words[0], axis, limits);
    // The quantity's name is not checked before this, so the message repeats it with the type and
    // axis for the user to compare.
    if (chart.points.empty()) {
        err << "zeltool trend: no stored measurement of " << f.laserType << " has " << words[0]
            << " " << axis << "\n";
        return 1;
    }
    // A drawing that fails counts as a wrong output file, hence status 2 and not the 1 of a store
    // failure.
    if (!render(chart, words[1], error)) {
        err << "zeltool trend: " << error << "\n";
        return 2;
    }
    out << "wrote " << words[1] << " (" << chart.points.size() << " values, mean "
        << Number(chart.mean, 6) << ", s " << Number(chart.s, 3) << ")\n";
    return 0;
}

} // namespace zel
