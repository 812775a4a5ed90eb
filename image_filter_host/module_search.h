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

// The plug-in directory of the installation this code is part of, found
// from where the code itself lies (dladdr), so that an installation works
// from whatever prefix it was unpacked into: for a shared library (the C
// host library) <its directory>/<plug-in dir relative to libdir>, for an
// executable (the static C++ host library linked into it)
// <its directory>/<plug-in dir relative to bindir>. Nothing when that
// directory does not exist (a build tree, a program outside any
// installation).
std::optional<std::string> RelocatedPluginDirectory();

// The plug-in directory a host uses: RelocatedPluginDirectory(); else
// `sdkPluginDirectory`, the module directory of the SDK the host was built
// against (the CMake package passes it to C++ hosts), when given and
// there; else the directory the library was configured for.
std::string InstalledPluginDirectory(const char* sdkPluginDirectory = nullptr);

// The search path from a value of IMAGE_FILTER_PATH (null or empty: none;
// empty entries are skipped) followed by `pluginDirectory`.
std::vector<std::string> SearchPathFrom(const char* modulePath, const std::string& pluginDirectory);
// The search path of this process: its IMAGE_FILTER_PATH, then
// InstalledPluginDirectory(sdkPluginDirectory).
std::vector<std::string> ModuleSearchPath(const char* sdkPluginDirectory = nullptr);

// "name.so" for a bare name, the name itself when it already ends in ".so".
std::string ModuleFileName(const std::string& name);

// Why a module file may hold code its owner did not put there, one line
// each, "SUBJECT: why": the file, or the directory it lies in, writable by
// anyone (a sticky directory such as /tmp still lets anyone add a module by
// a new name); and, for a module found by name through `searchEntry`, an
// entry that is relative (it means wherever the process happens to run).
// `searchEntry` is null for a path given as it is.
struct ModuleNotice {
    std::string subject;  // the file, directory or search-path entry
    std::string what;
};
std::vector<ModuleNotice> ModuleSourceNotices(const std::string& path,
                                              const std::string* searchEntry = nullptr);

// The file `nameOrPath` stands for. A path (it contains a slash) is
// returned unchanged without looking anywhere, even when it does not exist:
// loading it reports that. A name is looked up in each directory of
// `searchPath` in order, and the first regular file wins. When none has
// it, returns nothing and sets `error` to one line naming every file tried.
// When `foundIn` is given, it receives the search-path entry the name was
// found in ("" for a path).
std::optional<std::string> ResolveModule(const std::string& nameOrPath,
                                         const std::vector<std::string>& searchPath,
                                         std::string& error, std::string* foundIn = nullptr);

struct FoundModule {
    std::string name;  // file name without ".so"
    std::string path;
    std::string directory;  // the search-path entry it was found in
};

// Every module file (*.so) in the search path, directory by directory and
// by name within one; a name already found in an earlier directory is left
// out, as ResolveModule would never reach it.
std::vector<FoundModule> ListModules(const std::vector<std::string>& searchPath);

}  // namespace host

#endif
