#pragma once
// Where completed measurements go: always into the local store (SQLite in the user's data
// folder), and, when a shared server is configured, on to it; what cannot reach the server
// waits in the local store's outbox and is forwarded in order at the next measurement or sync.
// A measurement never fails because a store is away: the outcome is a note to show.
#include "store/ResultsStore.h"

#include <memory>
#include <string>

namespace zel {

// The machine configuration's key of Zel's parameters, and the store's optional values under
// it: a postgresql:// URL of a line's shared store (no password in it: libpq's ~/.pgpass or
// PGPASSFILE give that; ZEL_RESULTS_URL wins when set), the station's name (the host name when
// absent), and 1 to keep each measurement's profile companion too.
inline constexpr const char* kMachineParametersKey = "SOFTWARE\\Tamrel\\Orbelant\\Parameters";
inline constexpr const char* kResultsUrlValue = "ResultsUrl";
inline constexpr const char* kStationValue = "Station";
inline constexpr const char* kStoreCompanionValue = "StoreCompanion";

struct StoreSettings {
    // The local SQLite file; empty: $ZEL_RESULTS_DB, else results.db in $ZEL_REGISTRY_DIR when
    // that is set, else $XDG_DATA_HOME/zel/results.db (~/.local/share/zel/results.db).
    std::string localPath;
    // A postgresql:// URL of the shared store, or empty. ZEL_RESULTS_URL wins over the
    // configuration's value when set.
    std::string sharedUrl;
    // This station's name: the host name unless configured.
    std::string station;
    // Keep the profile companion's bytes with each measurement.
    bool keepCompanion = false;
    // How long a connection to the shared server may take, s.
    int connectTimeoutSeconds = 3;
};

// The settings from the environment, with `configuredUrl` and `configuredStation` from the
// machine configuration (either may be empty).
StoreSettings StoreSettingsFor(const std::string& configuredUrl,
                               const std::string& configuredStation);

// The settings of this machine: its configuration's values, then the environment.
StoreSettings MachineStoreSettings();

// The local store's file the settings name.
std::string LocalStorePath(const StoreSettings& settings);

struct KeepOutcome {
    bool stored = false; // in the local store at least
    bool shared = false; // on the shared server too (or none is configured)
    int waiting = 0;     // measurements in the outbox after this
    std::string note;    // for the status line and the message log; empty when all went well
    // Keep: the measurement's verdict against its type's limits and its reasons, as stored.
    std::string verdict;
    std::string verdictReasons;
};

class ResultsKeeper {
public:
    explicit ResultsKeeper(StoreSettings settings);
    ~ResultsKeeper();

    const StoreSettings& Settings() const { return m_settings; }

    // Judges `m` against its laser type's limits (verdict and reasons set), stores it, and
    // forwards what waits.
    KeepOutcome Keep(StoredMeasurement m);
    // Forwards the outbox to the shared server.
    KeepOutcome Sync();
    // The store to query: the shared one when configured (an error when it is away), else the
    // local one. Null with `error` set when it cannot be opened.
    ResultsStore* QueryStore(std::string& error);
    ResultsStore* LocalStore(std::string& error);

private:
    ResultsStore* SharedStore(std::string& error, bool& transient);
    KeepOutcome Forward(KeepOutcome outcome);

    StoreSettings m_settings;
    std::unique_ptr<ResultsStore> m_local;
    std::unique_ptr<ResultsStore> m_shared;
};

} // namespace zel
