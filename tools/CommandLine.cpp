/*
 * Splits a command's words into flags, valued options and positional arguments according to its
 * option table, and renders the help text from the same table. Parsing fills a `CommandLine`,
 * which callers then query by option name.
 */
#include "tools/CommandLine.h"

#include <algorithm>

namespace zel {

bool CommandLine::Has(const std::string& name) const
{
    return std::find(flags.begin(), flags.end(), name) != flags.end() || Value(name) != nullptr;
}

// Searches from the back, so the last of several repeated options wins. The pointer refers into
// `values` and is valid only while that list is unchanged.
const std::string* CommandLine::Value(const std::string& name) const
{
    for (auto it = values.rbegin(); it != values.rend(); ++it)
        if (it->first == name)
            return &it->second;
    return nullptr;
}

// Stops at the first problem and returns false with `problem` set; `line` then holds just the
// words read before it.
bool ParseCommandLine(const std::vector<std::string>& args, const CommandSyntax& syntax,
                      CommandLine& line, std::string& problem)
{
    line = CommandLine{};
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // A lone "-" counts as an argument, but "-5" is taken for an option unless it follows
        // "--".
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            line.positional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        // Needs no entry in the table, and parsing goes on, so a later bad option still fails.
        if (word == "--help" || word == "-h") {
            line.help = true;
            continue;
        }
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const auto option_it = std::find_if(syntax.options.begin(), syntax.options.end(),
                                            [&](const OptionSyntax& o) { return o.name == name; });
        if (option_it == syntax.options.end()) {
            problem = "unknown option " + name;
            return false;
        }
        if (option_it->valueName.empty()) {
            if (equals != std::string::npos) {
                problem = name + " takes no value";
                return false;
            }
            line.flags.push_back(name);
        } else if (equals != std::string::npos) {
            // Splits at the first equals sign: "--a=b=c" gives "b=c", and "--a=" an empty value.
            line.values.emplace_back(name, word.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            // The next word is consumed whatever it looks like, even "--" or another option.
            line.values.emplace_back(name, args[++i]);
        } else {
            problem = name + " needs a value";
            return false;
        }
    }
    return true;
}

std::string HelpText(const CommandSyntax& syntax)
{
    std::string text = "Usage: " + syntax.usage + "\n\n" + syntax.summary + "\n\nOptions:\n";
    std::vector<OptionSyntax> options = syntax.options;
    options.push_back({"-h, --help", "", "this text"});
    for (const OptionSyntax& o : options) {
        constexpr std::size_t kColumn = 26;
        std::string left = "  " + o.name + (o.valueName.empty() ? "" : " " + o.valueName);
        // Pads the option to the help column; one of 26 characters or more puts its help on the
        // next line.
        left += left.size() < kColumn ? std::string(kColumn - left.size(), ' ')
                                      : "\n" + std::string(kColumn, ' ');
        text += left + o.help + "\n";
    }
    if (!syntax.exitStatus.empty())
        text += "\nExit status: " + syntax.exitStatus + "\n";
    if (!syntax.examples.empty()) {
        text += "\nExamples:\n";
        for (const std::string& e : syntax.examples)
            text += "  " + e + "\n";
    }
    return text;
}

} // namespace zel
