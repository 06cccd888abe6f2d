#include "app/CommandLine.h"

#include "platform/automation/DispatchTable.h"

namespace zel {

CCommandLineInfo ParseCommandLine(const std::vector<std::string>& args)
{
    CCommandLineInfo info;
    for (const std::string& word : args) {
        const bool isSwitch =
            !word.empty() &&
            (word[0] == '-' || (word[0] == '/' && word.find('/', 1) == std::string::npos));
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
    if (info.StartedForAutomation()) {
        info.m_nShellCommand = CCommandLineInfo::FileNothing;
    }
    return info;
}

} // namespace zel
