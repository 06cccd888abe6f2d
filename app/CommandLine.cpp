/*
 * Sorts the argument words in one pass into switches, which set flags, and file names, of which
 * the first is kept. The shell command for an automation start is settled after the loop, so it
 * wins wherever the switch stands.
 */
#include "app/CommandLine.h"

#include "platform/automation/DispatchTable.h"

namespace zel {

namespace {

bool IsKnownSwitch(const std::string& name)
{
    // Keep this list in step with the chain in ParseCommandLine: a name added only there would
    // work with '-' but be taken as a file name with '/'.
    for (const char* known : {"nologo", "Embedding", "Automation"}) {
        if (AutomationNamesEqual(name, known)) {
            return true;
        }
    }
    return false;
}

} // namespace

CCommandLineInfo ParseCommandLine(const std::vector<std::string>& args)
{
    CCommandLineInfo info;
    for (const std::string& word : args) {
        // "/data.zel" is a file in the root folder; only the known names make '/' a switch.
        const bool isSwitch =
            !word.empty() && (word[0] == '-' || (word[0] == '/' && IsKnownSwitch(word.substr(1))));
        if (isSwitch) {
            const std::string name = word.substr(1);
            if (AutomationNamesEqual(name, "nologo")) {
                info.m_bShowSplash = false;
            } else if (AutomationNamesEqual(name, "Embedding")) {
                info.m_bRunEmbedded = true;
                info.m_bShowSplash = false;
            } else if (AutomationNamesEqual(name, "Automation")) {
                info.m_bRunAutomated = true;
                info.m_bShowSplash = false;
            }
        } else if (info.m_strFileName.empty()) {
            info.m_strFileName = word;
            info.m_nShellCommand = CCommandLineInfo::FileOpen;
        }
    }
    // "a.zel -Embedding" keeps the file name but ends with FileNothing.
    if (info.StartedForAutomation()) {
        info.m_nShellCommand = CCommandLineInfo::FileNothing;
    }
    return info;
}

} // namespace zel
