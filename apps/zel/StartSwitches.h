#pragma once
// The program's own start switch beside the framework's: -ExitWithClients, passed by the start
// command that the automation registration names, so that only a server started by a client or
// the bus ends with its clients; one started by hand runs until SIGTERM or SIGINT.
#include "platform/automation/DispatchTable.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zel {

inline constexpr const char* kExitWithClientsSwitch = "-ExitWithClients";
// The switch's line of `zel --help`.
inline constexpr const char* kExitWithClientsHelp =
    "  -ExitWithClients  with -Automation: end when the last automation client has gone (the\n"
    "                    start command that clients and the bus run passes it; a server\n"
    "                    started without it runs until SIGTERM or SIGINT)\n";

// Removes the switch (any case, '-' or '/') from `args`; whether it was there.
inline bool TakeExitWithClients(std::vector<std::string>& args)
{
    const auto isSwitch = [](const std::string& word) {
        return word.size() > 1 && (word[0] == '-' || word[0] == '/') &&
               AutomationNamesEqual(word.substr(1), kExitWithClientsSwitch + 1);
    };
    const auto end = std::remove_if(args.begin(), args.end(), isSwitch);
    const bool found = end != args.end();
    args.erase(end, args.end());
    return found;
}

} // namespace zel
