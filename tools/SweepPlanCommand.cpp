/*
 * Turns the command's arguments into a sweep request, loads the measurement file's record, has
 * PlanSweep choose the stretches, and prints each stretch with its speed and the estimated time of
 * both passes. The steps run in that order and a failure returns at once, so a plan is asked for
 * only after the arguments are parsed and the file is loaded. Argument errors travel as
 * std::invalid_argument to one handler that writes a single line on err.
 */
#include "tools/SweepPlanCommand.h"

#include "platform/core/MessageSink.h"
#include "record/MeasurementFile.h"
#include "sequencing/SweepRun.h"
#include "sequencing/SweepTiming.h"
#include "tools/ResultsText.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>

namespace zel {

namespace {

// Drops each message and answers 0, so loading shows the user nothing; what the loader throws
// still reaches the command.
class QuietSink final : public MessageSink {
public:
    int ShowMessage(const std::string&, unsigned) override { return 0; }
};

// Divides step-based speeds and ramps into millimetres: 1600 steps/s becomes 12.7 mm/s.
constexpr double kStepsPerMm = 1600.0 / 12.7;

double Number(const std::string& name, const std::string& text)
{
    std::size_t used = 0;
    double value = 0.0;
    // Any stod failure, std::out_of_range included, leaves used at 0 and so ends as the
    // invalid_argument below, the one type the argument handler catches.
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // "12mm" is refused because used stops at 2 of 4 characters. Empty text needs its own test,
    // since its size equals a used of 0, and isfinite refuses the "nan" and "inf" that stod
    // accepts.
    if (used != text.size() || text.empty() || !std::isfinite(value)) {
        throw std::invalid_argument(name + " needs a number, not \"" + text + "\"");
    }
    return value;
}

} // namespace

bool AsksForSweepPlan(const std::vector<std::string>& args)
{
    for (const std::string& a : args) {
        if (a == "--sweep") {
            return true;
        }
    }
    return false;
}

int RunSweepPlanCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const char* usage =
        "usage: zeltool plan --sweep FILE.zel [--planes N] [--rotation HZ] [--start MM --end MM]";
    std::string file;
    SweepRequest request;
    double rotation = 20.0;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            // The flag takes no value here, so the file may stand before or after it.
            if (a == "--sweep") {
                continue;
            }
            if (a == "--planes" || a == "--rotation" || a == "--start" || a == "--end") {
                if (i + 1 >= args.size()) {
                    throw std::invalid_argument(a + " needs a value");
                }
                // Stepping i takes the value along with its option, so the minus of "--start -5"
                // is not read as an unknown option.
                const double v = Number(a, args[++i]);
                if (a == "--planes") {
                    request.planes = static_cast<long>(v);
                } else if (a == "--rotation") {
                    rotation = v;
                } else {
                    (a == "--start" ? request.startMm : request.endMm) = static_cast<float>(v);
                }
            } else if (!a.empty() && a[0] == '-') {
                throw std::invalid_argument("unknown option " + a);
            } else if (file.empty()) {
                file = a;
            } else {
                throw std::invalid_argument(usage);
            }
        }
        if (file.empty()) {
            throw std::invalid_argument(usage);
        }
    } catch (const std::invalid_argument& e) {
        err << "zeltool: " << e.what() << "\n";
        return 2;
    }
    CParameters record;
    try {
        QuietSink sink;
        LoadMeasurementFile(file, record, sink);
    } catch (const std::exception& e) {
        err << "zeltool: " << file << ": " << e.what() << "\n";
        return 2;
    }
    const SweepPlan plan = PlanSweep(record, request, static_cast<float>(rotation));
    if (!plan.ok) {
        out << "no sweep: " << plan.reason << "\n";
        return 1;
    }
    // Without a positive --planes the request is left to the default, and the printed count has to
    // match.
    const long planes = request.planes > 0 ? request.planes : kSweepDefaultPlanes;
    out << "sweep from " << Fixed(plan.startMm, 2) << " to " << Fixed(plan.endMm, 2)
        << " mm and back, " << planes << " planes per axis at " << Fixed(rotation, 1) << " Hz\n";
    double from = plan.startMm;
    double passSeconds = 0.0;
    for (const SweepStretch& s : plan.forth) {
        const SpeedProfile& p = s.slow ? plan.slow : plan.fast;
        CommandedMove m;
        m.fromMm = from;
        m.toMm = s.toMm;
        // An F below 1 counts as 1 here, which keeps the divisor of the travel time from being 0;
        // the printed F stays the plan's own.
        m.speed = std::max<double>(p.f, 1.0) * request.machine.speedUnit / kStepsPerMm;
        m.acceleration = p.r * request.machine.rampUnit / kStepsPerMm;
        m.deceleration = p.s * request.machine.rampUnit / kStepsPerMm;
        passSeconds += m.Duration();
        out << "  " << Fixed(from, 2) << " -> " << Fixed(s.toMm, 2) << " mm  "
            << (s.slow ? "slow" : "fast") << "  " << Fixed(m.speed, 1) << " mm/s (R " << int(p.r)
            << ", S " << int(p.s) << ", F " << int(p.f) << ")\n";
        // Stretches hold only their end, so each one starts where the last one stopped.
        from = s.toMm;
    }
    // plan.forth covers one pass; the way back is taken to last as long.
    out << "the two passes take about " << Fixed(2.0 * passSeconds, 1)
        << " s, besides the way to the start and home\n";
    if (!plan.zonesFromFit) {
        out << "the file has no fit to place the zones: the sweep first runs once quickly through "
               "the range to find them, and plans its passes from that\n";
    }
    return 0;
}

} // namespace zel
