// One table per command: its usage, description and options. The table is
// the only place an option is declared: getopt's arguments, --help, the man
// page and the shell completion are all made from it, so they cannot differ.
#ifndef FILTERHOST_OPTION_TABLE_H
#define FILTERHOST_OPTION_TABLE_H

#include <getopt.h>

#include <string>
#include <vector>

namespace filterhost {

// What an option's value (or a command's operand) is, for the man page and
// for shell completion.
enum class ValueKind {
    kNone,       // the option takes no value
    kWord,       // a number or text: nothing to complete
    kFile,       // a file name
    kDirectory,  // a directory name
    kModule,     // a module name or path
    kFormat,     // an output format name
    kKernel,     // a kernel name of the brightness-contrast module
    kChoice,     // one of OptionEntry::choices
};

struct OptionEntry {
    int id;                // what getopt returns: the short letter, or 1000 and up
    const char* longName;  // without "--"
    char shortName;        // 0: long only
    const char* value;     // the value's placeholder in --help ("N", "FILE"); null: none
    ValueKind kind;        // kNone exactly when `value` is null
    // Lines joined by '\n', as --help shows them; "{formats}" stands for the
    // output format names.
    const char* help;
    const char* choices = nullptr;  // kChoice: the values, separated by spaces
    bool valueOptional = false;     // the value only as --name=value, and may be left out
};

struct OptionGroup {
    const char* heading;  // e.g. "Output:"; null for none
    std::vector<OptionEntry> options;
};

struct CommandEntry {
    const char* name;                 // "apply"
    const char* summary;              // one line, for the tool's --help and the man page
    std::vector<const char*> usages;  // what follows "Usage: filterhost " on each line
    const char* description;          // paragraphs before the options ('\n' ends a line)
    std::vector<OptionGroup> groups;
    const char* epilogue;  // paragraphs after the options
    ValueKind operands;    // what the words that are not options are
    int (*run)(int argc, char** argv);
};

// -h, --help: every command has it.
inline const OptionEntry kHelpOption = {'h',     "help",           'h',
                                        nullptr, ValueKind::kNone, "show this help"};

// The --help text of `command`.
std::string HelpText(const CommandEntry& command);
// An option's help lines, "{formats}" filled in.
std::string OptionHelpLines(const OptionEntry& entry);

// getopt_long over a command's table: quiet, with ':' for a missing value,
// so that OptionError reports in the tool's own format.
class OptionParser {
public:
    explicit OptionParser(const CommandEntry& command);
    // The next option's id, or -1 after the last option; '?' and ':' as
    // getopt_long returns them.
    int Next(int argc, char** argv);

private:
    std::vector<option> options_;
    std::string shortOptions_;
};

}  // namespace filterhost

#endif
