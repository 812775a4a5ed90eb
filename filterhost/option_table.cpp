/*
 * Derives both the help text and getopt_long's arguments from a CommandSpec. HelpText measures
 * every label first, then lays out all groups on one shared column. OptionParser builds its tables
 * in the constructor and resets getopt's global state there, so a parser is constructed right
 * before its Next loop, and one parse must end before another starts.
 */
#include "option_table.h"

#include <algorithm>

#include "cli.h"
#include "output_names.h"

namespace filterhost {

namespace {

// "  -b, --brightness N" or "      --json".
std::string OptionLabel(const OptionSpec& spec) {
    // The six spaces are as wide as "  -b, ", which lines up the long names.
    std::string label = spec.shortName != 0 ? std::string("  -") + spec.shortName + ", " : "      ";
    label += std::string("--") + spec.longName;
    if (spec.value != nullptr)
        label += spec.valueOptional ? std::string("[=") + spec.value + "]"
                                    : std::string(" ") + spec.value;
    return label;
}

}  // namespace

std::string OptionHelpLines(const OptionSpec& spec) {
    std::string help = spec.help;
    const std::string token = "{formats}";
    // Only the first "{formats}" in a help text is replaced.
    const size_t at = help.find(token);
    if (at != std::string::npos) help.replace(at, token.size(), image_io::OutputFormatNames());
    return help;
}

std::string HelpText(const CommandSpec& command) {
    std::string text;
    for (size_t i = 0; i < command.usages.size(); ++i)
        text += std::string(i == 0 ? "Usage: " : "       ") + kToolName + " " + command.usages[i] +
                "\n";
    text += std::string("\n") + command.description + "\n";

    size_t column = 0;
    // The widest label plus two spaces: "  -b, --brightness N" has 20 characters, so as the widest
    // it puts the help at column 22.
    for (const OptionGroup& group : command.groups)
        for (const OptionSpec& spec : group.options)
            column = std::max(column, OptionLabel(spec).size() + 2);
    for (const OptionGroup& group : command.groups) {
        if (group.heading != nullptr) text += std::string(group.heading) + "\n";
        for (const OptionSpec& spec : group.options) {
            const std::string label = OptionLabel(spec);
            std::string help = OptionHelpLines(spec);
            // Indents continuation lines. The step of column + 1 passes the newline and the spaces
            // just inserted.
            for (size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += column + 1)
                help.insert(at + 1, column, ' ');
            text += label + std::string(column - label.size(), ' ') + help + "\n";
        }
        text += "\n";
    }
    return text + command.epilogue;
}

OptionParser::OptionParser(const CommandSpec& command) : shortOptions_(":") {
    for (const OptionGroup& group : command.groups) {
        for (const OptionSpec& spec : group.options) {
            const int argument = spec.value == nullptr ? no_argument
                                 : spec.valueOptional  ? optional_argument
                                                       : required_argument;
            // With a null flag, getopt_long returns the id itself. The name is borrowed from the
            // spec, which must outlive the parser.
            options_.push_back({spec.longName, argument, nullptr, spec.id});
            if (spec.shortName == 0) continue;
            shortOptions_ += spec.shortName;
            // One colon demands a value; two make it optional.
            if (spec.value != nullptr) shortOptions_ += spec.valueOptional ? "::" : ":";
        }
    }
    // getopt_long stops at this all-zero entry.
    options_.push_back({nullptr, 0, nullptr, 0});
    ResetOptionParsing();
}

int OptionParser::Next(int argc, char** argv) {
    return getopt_long(argc, argv, shortOptions_.c_str(), options_.data(), nullptr);
}

}  // namespace filterhost
