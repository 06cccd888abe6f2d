/*
 * Settles where measurements are stored and moves them from the local store to the shared one. The
 * settings come from the registry and the environment; the stores are opened on first use and then
 * held in m_local and m_shared. Keep fetches the limits, judges the measurement against them,
 * writes it locally with its outbox entry, and leaves the sending to Forward, which Sync uses as
 * well. Both callers open the local store before Forward runs, because Forward uses that pointer
 * without a check.
 */
#include "store/ResultsKeeper.h"

#include "platform/registry/RegistryKey.h"
#include "store/PostgresConnection.h"
#include "store/SqliteConnection.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {
namespace {

// An unset variable reads as empty, so callers treat unset and set-to-nothing alike and fall
// through to the next source.
std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// Makes the folders of `path` as mkdir -p does, private to the user (0700).
void MakeFolders(const std::string& path)
{
    // Starting at 1 skips the root slash, and the last component is never made because no slash
    // follows it: "/home/u/results.db" makes "/home" and "/home/u". Results of mkdir are ignored
    // since most folders usually exist already; a folder that really cannot be made shows up when
    // the database is opened.
    for (std::size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at) {
        ::mkdir(path.substr(0, at).c_str(), 0700);
    }
}

} // namespace

StoreSettings StoreSettingsFor(const std::string& configuredUrl,
                               const std::string& configuredStation)
{
    StoreSettings s;
    s.sharedUrl = Env("ZEL_RESULTS_URL").empty() ? configuredUrl : Env("ZEL_RESULTS_URL");
    s.station = configuredStation;
    if (s.station.empty()) {
        // The zeroed buffer and the size less one keep the name terminated even when it is cut
        // short. If the call fails, the station stays empty.
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0) {
            s.station = host;
        }
    }
    return s;
}

StoreSettings MachineStoreSettings()
{
    std::string url;
    std::string station;
    bool companion = false;
    RegistryKey key;
    // Without the key all three values keep their defaults, and the environment can still supply
    // the URL.
    if (RegistryKey::Open(HKEY_LOCAL_MACHINE, kMachineParametersKey, KEY_READ, key)) {
        url = key.QueryString(kResultsUrlValue).value_or("");
        station = key.QueryString(kStationValue).value_or("");
        // Only the value 1 switches this on; an absent value or any other number leaves it off.
        companion = key.QueryFourBytes(kStoreCompanionValue).value_or(0) == 1;
    }
    StoreSettings settings = StoreSettingsFor(url, station);
    settings.keepCompanion = companion;
    return settings;
}

std::string LocalStorePath(const StoreSettings& settings)
{
    if (!settings.localPath.empty()) {
        return settings.localPath;
    }
    if (!Env("ZEL_RESULTS_DB").empty()) {
        return Env("ZEL_RESULTS_DB");
    }
    // A folder that holds the configuration of a test or a demo holds its results too.
    if (!Env("ZEL_REGISTRY_DIR").empty()) {
        return Env("ZEL_REGISTRY_DIR") + "/results.db";
    }
    const std::string data =
        !Env("XDG_DATA_HOME").empty() ? Env("XDG_DATA_HOME") : Env("HOME") + "/.local/share";
    return data + "/zel/results.db";
}

ResultsKeeper::ResultsKeeper(StoreSettings settings) : m_settings(std::move(settings)) {}

ResultsKeeper::~ResultsKeeper() = default;

ResultsStore* ResultsKeeper::LocalStore(std::string& error)
{
    // Only a successful open is kept, so after a failure the next call tries again.
    if (m_local == nullptr) {
        const std::string path = LocalStorePath(m_settings);
        MakeFolders(path);
        auto db = SqliteConnection::Open(path, error);
        if (db != nullptr) {
            m_local = ResultsStore::Open(std::move(db), error);
        }
        if (m_local == nullptr) {
            error = "the local results store " + path + ": " + error;
        }
    }
    return m_local.get();
}

ResultsStore* ResultsKeeper::SharedStore(std::string& error, bool& transient)
{
    // Set first so that a URL of the wrong kind, or none at all, reads as a lasting failure; only
    // the connection attempt may change it.
    transient = false;
    // A failed attempt is not remembered: m_shared stays null and the next call connects afresh.
    // One Keep can therefore try twice, once for the limits and once in Forward.
    if (m_shared == nullptr && !m_settings.sharedUrl.empty()) {
        if (!IsPostgresUrl(m_settings.sharedUrl)) {
            error = "the results store's URL \"" + m_settings.sharedUrl +
                    "\" is not a postgresql:// URL";
            return nullptr;
        }
        auto db = PostgresConnection::Open(m_settings.sharedUrl, m_settings.connectTimeoutSeconds,
                                           error, transient);
        if (db != nullptr) {
            m_shared = ResultsStore::Open(std::move(db), error);
        }
    }
    return m_shared.get();
}

ResultsStore* ResultsKeeper::QueryStore(std::string& error)
{
    if (m_settings.sharedUrl.empty()) {
        return LocalStore(error);
    }
    bool transient = false;
    return SharedStore(error, transient);
}

KeepOutcome ResultsKeeper::Keep(StoredMeasurement m)
{
    KeepOutcome outcome;
    std::string error;
    ResultsStore* local = LocalStore(error);
    if (local == nullptr) {
        outcome.note = "The measurement was not stored: " + error;
        return outcome;
    }
    // The limits of the store that is the line's truth; the local copy when it is away.
    std::vector<QuantityLimit> limits;
    bool transient = false;
    ResultsStore* shared = m_settings.sharedUrl.empty() ? nullptr : SharedStore(error, transient);
    if (shared != nullptr && shared->Limits(m.laserType, limits)) {
        // Old limits are removed first so that one deleted on the server also disappears here;
        // setting the new ones alone would leave it behind. An empty answer from the server counts
        // as an answer and empties the local copy.
        local->RemoveLimits(m.laserType);
        for (const QuantityLimit& l : limits) {
            local->SetLimit(l);
        }
    } else {
        // Limits appends to its output, so anything a failed shared query left there must go
        // before the local rows are added.
        limits.clear();
        local->Limits(m.laserType, limits);
    }
    const MeasurementVerdict verdict = JudgeMeasurement(m.quantities, limits);
    m.verdict = verdict.verdict;
    m.verdictReasons = JoinReasons(verdict.reasons);
    // With a shared URL set, the measurement and its outbox entry are committed together, so it
    // cannot be stored without also being queued.
    if (SqlStatus s = local->Put(m, !m_settings.sharedUrl.empty()); !s) {
        outcome.note =
            "The measurement was not stored in " + LocalStorePath(m_settings) + ": " + s.message;
        return outcome;
    }
    outcome.stored = true;
    outcome.verdict = m.verdict;
    outcome.verdictReasons = m.verdictReasons;
    return Forward(outcome);
}

KeepOutcome ResultsKeeper::Sync()
{
    KeepOutcome outcome;
    std::string error;
    if (LocalStore(error) == nullptr) {
        outcome.note = error;
        return outcome;
    }
    // Nothing new is written here; what waits is already in the local store. The verdict fields
    // stay empty.
    outcome.stored = true;
    return Forward(outcome);
}

KeepOutcome ResultsKeeper::Forward(KeepOutcome outcome)
{
    if (m_settings.sharedUrl.empty()) {
        outcome.shared = true;
        return outcome;
    }
    std::string error;
    ResultsStore* local = LocalStore(error);
    std::vector<std::string> ids;
    local->Waiting(ids);
    outcome.waiting = static_cast<int>(ids.size());
    bool transient = false;
    ResultsStore* shared = SharedStore(error, transient);
    // Ids come oldest first and the loop ends at the first failure, which keeps the order. With
    // three waiting and the second failing, waiting ends at 2 and the note says "2 measurements
    // wait".
    for (const std::string& id : ids) {
        if (shared == nullptr) {
            break;
        }
        HistoryFilter one;
        one.id = id;
        one.withRecord = true;
        std::vector<StoredMeasurement> found;
        SqlStatus s = local->History(one, found);
        // An id whose measurement is no longer found has nothing to send, and is simply taken off
        // the outbox below.
        if (s && !found.empty()) {
            s = shared->Put(found[0]);
        }
        if (!s) {
            error = s.message;
            if (s.transient) {
                // The connection is gone: the next try connects afresh.
                m_shared.reset();
            }
            break;
        }
        // Removed only after the shared store has committed. If the program stops in between, the
        // next run sends the same id again, and Put leaves the existing row alone.
        local->Forwarded(id);
        --outcome.waiting;
    }
    outcome.shared = outcome.waiting == 0;
    if (!outcome.shared) {
        outcome.note = std::to_string(outcome.waiting) + " measurement" +
                       (outcome.waiting == 1 ? "" : "s") + " wait" +
                       (outcome.waiting == 1 ? "s" : "") + " in the outbox for the results store " +
                       m_settings.sharedUrl + ": " + error;
    }
    return outcome;
}

} // namespace zel
