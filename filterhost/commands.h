// The tool's commands, each with its table of options (option_table.h).
#ifndef FILTERHOST_COMMANDS_H
#define FILTERHOST_COMMANDS_H

#include <vector>

#include "option_table.h"

namespace filterhost {

extern const CommandEntry kApplyCommand;
extern const CommandEntry kSettingsCommand;
extern const CommandEntry kValidateCommand;
extern const CommandEntry kListCommand;
extern const CommandEntry kInfoCommand;

// Every command, in the order --help lists them.
const std::vector<const CommandEntry*>& Commands();

// The tool's own --help: its commands and what they share.
std::string ToolHelpText();

// What `filterhost --help` says after the list of commands, and what the
// man page says of modules, exit status and errors.
extern const char kModuleLookupText[];
extern const char kExitStatusText[];

}  // namespace filterhost

#endif
