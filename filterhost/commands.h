// The tool's commands, each with its table of options (option_table.h).
#ifndef FILTERHOST_COMMANDS_H
#define FILTERHOST_COMMANDS_H

#include <vector>

#include "option_table.h"

namespace filterhost {

extern const CommandSpec kApplyCommand;
extern const CommandSpec kSettingsCommand;
extern const CommandSpec kValidateCommand;
extern const CommandSpec kListCommand;
extern const CommandSpec kInfoCommand;

// Every command, in the order --help lists them.
const std::vector<const CommandSpec*>& Commands();

// The tool's own --help: its commands and what they share.
std::string ToolHelpText();

// What `filterhost --help` says after the list of commands, and what the
// man page says of modules, exit status and errors.
extern const char kModuleLookupText[];
extern const char kExitStatusText[];

}  // namespace filterhost

#endif
