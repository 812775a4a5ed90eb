#include "commands.h"

#include <algorithm>
#include <cstring>

#include "cli.h"

namespace filterhost {

// A const array at namespace scope would be local to this source; the extern declaration in
// commands.h gives it and kExitStatusText external linkage.
const char kModuleLookupText[] =
    "A module is given by path (anything with a slash) or by name, looked up in\n"
    "the directories of IMAGE_FILTER_PATH (colon-separated), then in the\n"
    "installed module directory (for a build tree's tool, the build's module\n"
    "directory).\n";

const char kExitStatusText[] =
    "Exit status: 0 success, 1 failure (a file, a module or a check), 2 usage error.\n"
    "Stopped by a signal, the tool ends by that signal (a shell shows 130 after\n"
    "Ctrl-C, 143 after SIGTERM) and leaves no partial output behind.\n"
    "Errors are one line each: 'error: FILE: what is wrong'.\n";

const std::vector<const CommandEntry*>& Commands() {
    static const std::vector<const CommandEntry*> commands = {
        &kApplyCommand, &kSettingsCommand, &kValidateCommand, &kListCommand, &kInfoCommand};
    return commands;
}

std::string ToolHelpText() {
    std::string text = std::string("Usage: ") + kToolName +
                       " COMMAND [OPTIONS] ...\n"
                       "\n"
                       "A host for image-filter modules: loads a module with dlopen and drives it\n"
                       "through its dispatch table only.\n"
                       "\n"
                       "Commands:\n";
    size_t width = 0;
    for (const CommandEntry* command : Commands())
        width = std::max(width, std::strlen(command->name));
    for (const CommandEntry* command : Commands())
        text += std::string("  ") + command->name +
                std::string(width + 3 - std::strlen(command->name), ' ') + command->summary + "\n";
    text += std::string("\n  ") + kToolName + " COMMAND --help   the options of one command\n  " +
            kToolName + " --version        the version\n\n";
    return text + kModuleLookupText + "\n" + kExitStatusText;
}

}  // namespace filterhost
