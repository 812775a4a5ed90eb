#include "option_table.h"

#include <algorithm>

#include "cli.h"
#include "output_names.h"

namespace filterhost {

namespace {

// "  -b, --brightness N" or "      --json".
std::string OptionLabel(const OptionEntry& entry) {
    std::string label =
        entry.shortName != 0 ? std::string("  -") + entry.shortName + ", " : "      ";
    label += std::string("--") + entry.longName;
    if (entry.value != nullptr)
        label += entry.valueOptional ? std::string("[=") + entry.value + "]"
                                     : std::string(" ") + entry.value;
    return label;
}

}  // namespace

std::string OptionHelpLines(const OptionEntry& entry) {
    std::string help = entry.help;
    const std::string token = "{formats}";
    const size_t at = help.find(token);
    if (at != std::string::npos) help.replace(at, token.size(), image_io::OutputFormatNames());
    return help;
}

std::string HelpText(const CommandEntry& command) {
    std::string text;
    for (size_t i = 0; i < command.usages.size(); ++i)
        text += std::string(i == 0 ? "Usage: " : "       ") + kToolName + " " + command.usages[i] +
                "\n";
    text += std::string("\n") + command.description + "\n";

    size_t column = 0;
    for (const OptionGroup& group : command.groups)
        for (const OptionEntry& entry : group.options)
            column = std::max(column, OptionLabel(entry).size() + 2);
    for (const OptionGroup& group : command.groups) {
        if (group.heading != nullptr) text += std::string(group.heading) + "\n";
        for (const OptionEntry& entry : group.options) {
            const std::string label = OptionLabel(entry);
            std::string help = OptionHelpLines(entry);
            for (size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += column + 1)
                help.insert(at + 1, column, ' ');
            text += label + std::string(column - label.size(), ' ') + help + "\n";
        }
        text += "\n";
    }
    return text + command.epilogue;
}

OptionParser::OptionParser(const CommandEntry& command) : shortOptions_(":") {
    for (const OptionGroup& group : command.groups) {
        for (const OptionEntry& entry : group.options) {
            const int argument = entry.value == nullptr ? no_argument
                                 : entry.valueOptional  ? optional_argument
                                                        : required_argument;
            options_.push_back({entry.longName, argument, nullptr, entry.id});
            if (entry.shortName == 0) continue;
            shortOptions_ += entry.shortName;
            if (entry.value != nullptr) shortOptions_ += entry.valueOptional ? "::" : ":";
        }
    }
    options_.push_back({nullptr, 0, nullptr, 0});
    ResetOptionParsing();
}

int OptionParser::Next(int argc, char** argv) {
    return getopt_long(argc, argv, shortOptions_.c_str(), options_.data(), nullptr);
}

}  // namespace filterhost
