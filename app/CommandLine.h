#pragma once
// The program's command line as the application framework reads it: a file to open, and the
// switches for an embedded or automated start and for no splash picture. Switches start with
// '-' or '/' and are compared without regard to case; unknown '-' switches are ignored. A word
// that starts with '/' is a switch only when it names a known one: "/data.zel" is a file in the
// root folder.
#include <string>
#include <vector>

namespace zel {

struct CCommandLineInfo {
    enum ShellCommand { FileNew, FileOpen, FileNothing };

    ShellCommand m_nShellCommand = FileNew;
    std::string m_strFileName; // the first word that is not a switch
    bool m_bShowSplash = true;
    bool m_bRunEmbedded = false;  // -Embedding
    bool m_bRunAutomated = false; // -Automation

    // Started by the automation system: no document, window or splash of its own.
    bool StartedForAutomation() const { return m_bRunEmbedded || m_bRunAutomated; }
};

// `args` are the words after the program name.
CCommandLineInfo ParseCommandLine(const std::vector<std::string>& args);

} // namespace zel
