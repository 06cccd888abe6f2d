#pragma once
// zeltool's command lines: each command describes its options once, in a table that both parses
// the words after the command's name and writes the command's --help text (its options with
// their units, its exit statuses, examples). Options take "--name value" or "--name=value";
// "--" ends the options; a lone "-" is a word (standard input, where a command reads a file).
// --help and -h are understood by every command.
#include <string>
#include <utility>
#include <vector>

namespace zel {

struct OptionSyntax {
    std::string name;      // "--wavelength"
    std::string valueName; // "NM"; empty for a flag that takes no value
    std::string help;      // one line: what it is, its unit
};

struct CommandSyntax {
    std::string usage;   // "zeltool fit FILE.zel [--weighted] [--json]", one line or several
    std::string summary; // what the command does, a paragraph
    std::vector<OptionSyntax> options;
    std::string exitStatus; // "0 done, 1 ..."
    std::vector<std::string> examples;
};

struct CommandLine {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> values; // in order; the last one counts
    std::vector<std::string> flags;
    bool help = false;

    bool Has(const std::string& name) const;
    // The option's value, or null when it was not given.
    const std::string* Value(const std::string& name) const;
};

// False with the problem ("unknown option --colour", "--focal needs a value", "--json takes no
// value") for words the command does not take.
bool ParseCommandLine(const std::vector<std::string>& args, const CommandSyntax& syntax,
                      CommandLine& line, std::string& problem);

// The command's --help text: usage, summary, options, exit status, examples.
std::string HelpText(const CommandSyntax& syntax);

} // namespace zel
