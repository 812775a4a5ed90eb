// Finding filter modules by name, the way plug-in hosts do: the directories
// of IMAGE_FILTER_PATH first (colon-separated, in order), then the plug-in
// directory of the installation. A module's name is its file name without
// ".so"; anything containing a slash is a path and is used as it is.
#ifndef HOST_MODULE_SEARCH_H
#define HOST_MODULE_SEARCH_H

#include <optional>
#include <string>
#include <vector>

namespace host {

// The environment variable with more module directories, searched first.
extern const char* const kModulePathVariable;  // "IMAGE_FILTER_PATH"
// The name a host opens when the user names no module.
extern const char* const kDefaultModuleName;  // "brightness_contrast"

// Where `cmake --install` puts modules (<libdir>/image-filter).
std::string InstalledPluginDirectory();

// The search path from a value of IMAGE_FILTER_PATH (null or empty: none;
// empty entries are skipped) followed by `pluginDirectory`.
std::vector<std::string> SearchPathFrom(const char* modulePath, const std::string& pluginDirectory);
// The search path of this process: its IMAGE_FILTER_PATH, then the
// installed plug-in directory.
std::vector<std::string> ModuleSearchPath();

// "name.so" for a bare name, the name itself when it already ends in ".so".
std::string ModuleFileName(const std::string& name);

// The file `nameOrPath` stands for. A path (it contains a slash) is
// returned unchanged without looking anywhere, even when it does not exist:
// loading it reports that. A name is looked up in each directory of
// `searchPath` in order, and the first regular file wins. When none has
// it, returns nothing and sets `error` to one line naming every file tried.
std::optional<std::string> ResolveModule(const std::string& nameOrPath,
                                         const std::vector<std::string>& searchPath,
                                         std::string& error);

struct FoundModule {
    std::string name;  // file name without ".so"
    std::string path;
};

// Every module file (*.so) in the search path, directory by directory and
// by name within one; a name already found in an earlier directory is left
// out, as ResolveModule would never reach it.
std::vector<FoundModule> ListModules(const std::vector<std::string>& searchPath);

}  // namespace host

#endif
