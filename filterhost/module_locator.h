// Which module file the tool uses for a --module argument (a name or a
// path), and where it looks for modules by name.
#ifndef FILTERHOST_MODULE_LOCATOR_H
#define FILTERHOST_MODULE_LOCATOR_H

#include <optional>
#include <string>
#include <vector>

#include "filter_module.h"

namespace filterhost {

// Where modules are found by name after IMAGE_FILTER_PATH: for a build
// tree's tool, the build's module directory (so names work from the build
// tree); else the plug-in directory of the installation this executable
// belongs to (<bin>/../<plug-in dir>, so a relocated or staged install
// finds its own modules), else the one it was configured for.
std::string ToolPluginDirectory();

// IMAGE_FILTER_PATH's directories, then ToolPluginDirectory().
std::vector<std::string> ToolModuleSearchPath();

// The file for `nameOrPath`: a path (with a slash) as it is, a name through
// ToolModuleSearchPath(). Empty means the default module: the build tree's
// own (beside this executable, or in ../brightness_contrast/) when this is
// a build tree's tool, else "brightness_contrast" by name. On failure sets
// `error` to one line, "NAME: ..." listing every file tried.
// `foundIn`, when given, receives the search-path entry a name was found in.
std::optional<std::string> LocateModule(const std::string& nameOrPath, std::string& error,
                                        std::string* foundIn = nullptr);

// "notice: SUBJECT: why" for each reason the module at `path` (found
// through `foundIn`, "" for none) may not be what its owner put there.
void ReportModuleSource(const std::string& path, const std::string& foundIn);

// The name the user meant, for messages: the argument, or the default
// module's name.
std::string ModuleArgumentName(const std::string& nameOrPath);

// LocateModule, then loading (and ReportModuleSource). On failure sets
// `file` to the path (or the name, when no file was found) and `what` to
// what is wrong with it, for the tool's "error: FILE: what" line.
std::optional<host::FilterModule> OpenModule(const std::string& nameOrPath, std::string& file,
                                             std::string& what);

// A notice when a manifest beside the module could not be used ("notice:
// FILE.json: not used: what"); the module still works through records.
void ReportManifestProblem(const host::FilterModule& module);

}  // namespace filterhost

#endif
