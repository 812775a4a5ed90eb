/*
 * Turns a module name into a file by trying directories in a fixed order, lists what those
 * directories hold, and reports modules that come from places open to anyone. The search path is
 * the environment variable's entries followed by one plug-in directory: the one found relative to
 * the running code, else the SDK's, else the configured one. ResolveModule and ListModules walk
 * that vector in the same order and accept only regular files, so the earliest directory wins in
 * both. No lookup result is cached, so a change on disk shows at the next call.
 */
#include "module_search.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#if !defined(IMAGE_FILTER_PLUGIN_DIR) || !defined(IMAGE_FILTER_PLUGINDIR_FROM_LIBDIR) || \
    !defined(IMAGE_FILTER_PLUGINDIR_FROM_BINDIR)
#error "the installed plug-in directory and its paths from libdir and bindir must be defined"
#endif

namespace host {

const char* const kModulePathVariable = "IMAGE_FILTER_PATH";
const char* const kDefaultModuleName = "brightness_contrast";

namespace {

const std::string kSuffix = ".so";

// The strict size test keeps a file called just ".so" from counting as a module with an empty
// name.
bool EndsWithSuffix(const std::string& name) {
    return name.size() > kSuffix.size() &&
           name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

// stat follows symbolic links, so a link to a regular file counts and a dangling one does not.
bool IsRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string InDirectory(const std::string& directory, const std::string& file) {
    if (!directory.empty() && directory.back() == '/') return directory + file;
    return directory + "/" + file;
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "name.so" gives ".", "/name.so" gives "/", and "/a/name.so" gives "/a".
std::string DirectoryOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// An empty result stands for failure, which callers must tell apart from a path.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : std::string();
}

}  // namespace

std::optional<std::string> RelocatedPluginDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&RelocatedPluginDirectory), &info) == 0) return std::nullopt;
    const std::string executable = RealPath("/proc/self/exe");
    // A main program started by a bare name may have no path that resolves from the current
    // directory; the empty result then counts as the executable below.
    const std::string object =
        info.dli_fname != nullptr && *info.dli_fname != '\0' ? RealPath(info.dli_fname) : "";
    // The main program's entry has the name it was started by, or none.
    const bool inExecutable = object.empty() || object == executable;
    const std::string directory =
        inExecutable ? InDirectory(DirectoryOf(executable), IMAGE_FILTER_PLUGINDIR_FROM_BINDIR)
                     : InDirectory(DirectoryOf(object), IMAGE_FILTER_PLUGINDIR_FROM_LIBDIR);
    // With no executable path, DirectoryOf("") has given ".", so without this test a directory
    // relative to wherever the process runs could be returned.
    if (executable.empty() && inExecutable) return std::nullopt;
    if (!IsDirectory(directory)) return std::nullopt;
    // Resolving again removes the ".." parts and links that the joined path may hold.
    return RealPath(directory);
}

std::string InstalledPluginDirectory(const char* sdkPluginDirectory) {
    if (std::optional<std::string> relocated = RelocatedPluginDirectory()) return *relocated;
    if (sdkPluginDirectory != nullptr && IsDirectory(sdkPluginDirectory)) return sdkPluginDirectory;
    // This last choice is returned without looking whether it exists: ListModules skips a
    // directory it cannot open, and ResolveModule names it among the places tried.
    return IMAGE_FILTER_PLUGIN_DIR;
}

std::vector<std::string> SearchPathFrom(const char* modulePath,
                                        const std::string& pluginDirectory) {
    std::vector<std::string> directories;
    if (modulePath != nullptr) {
        const std::string value = modulePath;
        size_t start = 0;
        // "/a::/b" gives "/a" and "/b": the empty entry has end equal to start and is dropped. The
        // last entry sets start to size + 1, which ends the loop.
        while (start <= value.size()) {
            size_t end = value.find(':', start);
            if (end == std::string::npos) end = value.size();
            if (end > start) directories.push_back(value.substr(start, end - start));
            start = end + 1;
        }
    }
    directories.push_back(pluginDirectory);
    return directories;
}

std::vector<std::string> ModuleSearchPath(const char* sdkPluginDirectory) {
    return SearchPathFrom(std::getenv(kModulePathVariable),
                          InstalledPluginDirectory(sdkPluginDirectory));
}

std::string ModuleFileName(const std::string& name) {
    return EndsWithSuffix(name) ? name : name + kSuffix;
}

std::optional<std::string> ResolveModule(const std::string& nameOrPath,
                                         const std::vector<std::string>& searchPath,
                                         std::string& error, std::string* foundIn) {
    if (foundIn != nullptr) foundIn->clear();
    // This test comes before the one for an empty name and leaves `error` untouched, so callers
    // must go by the returned optional.
    if (nameOrPath.find('/') != std::string::npos) return nameOrPath;
    if (nameOrPath.empty()) {
        error = "empty module name";
        return std::nullopt;
    }
    const std::string file = ModuleFileName(nameOrPath);
    std::string tried;
    for (const std::string& directory : searchPath) {
        const std::string candidate = InDirectory(directory, file);
        if (IsRegularFile(candidate)) {
            if (foundIn != nullptr) *foundIn = directory;
            return candidate;
        }
        tried += (tried.empty() ? "" : ", ") + candidate;
    }
    error = nameOrPath + ": no such module (" + kModulePathVariable +
            ", then the plug-in directory); looked for " + tried;
    return std::nullopt;
}

std::vector<ModuleNotice> ModuleSourceNotices(const std::string& path,
                                              const std::string* searchEntry) {
    std::vector<ModuleNotice> notices;
    if (searchEntry != nullptr && !searchEntry->empty() && (*searchEntry)[0] != '/')
        notices.push_back({*searchEntry, std::string("a relative ") + kModulePathVariable +
                                             " entry: modules come from wherever the process "
                                             "runs (found " +
                                             path + ")"});
    const auto mode = [](unsigned bits) {
        char text[8];
        // The mask drops the file type and keeps the permission, set-id and sticky bits, at most
        // four octal digits: a sticky directory open to all shows as 1777.
        std::snprintf(text, sizeof text, "%04o", bits & 07777u);
        return std::string(text);
    };
    struct stat info;
    const std::string directory = DirectoryOf(path);
    if (stat(directory.c_str(), &info) == 0 && (info.st_mode & S_IWOTH) != 0)
        notices.push_back({directory, "modules load from a directory anyone may write to (mode " +
                                          mode(info.st_mode) + ")"});
    if (stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWOTH) != 0)
        notices.push_back(
            {path, "the module file is writable by anyone (mode " + mode(info.st_mode) + ")"});
    return notices;
}

std::vector<FoundModule> ListModules(const std::vector<std::string>& searchPath) {
    std::vector<FoundModule> found;
    std::set<std::string> seen;
    for (const std::string& directory : searchPath) {
        DIR* stream = opendir(directory.c_str());
        // A directory that is missing or cannot be read adds nothing and does not stop the
        // listing.
        if (stream == nullptr) continue;
        std::vector<std::string> names;
        while (const dirent* entry = readdir(stream)) {
            const std::string file = entry->d_name;
            if (EndsWithSuffix(file) && IsRegularFile(InDirectory(directory, file)))
                names.push_back(file.substr(0, file.size() - kSuffix.size()));
        }
        closedir(stream);
        // readdir promises no order; sorting each directory separately keeps the search path's
        // order between directories.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            // A directory that stands twice in the path adds nothing the second time.
            if (!seen.insert(name).second) continue;
            found.push_back({name, InDirectory(directory, name + kSuffix), directory});
        }
    }
    return found;
}

}  // namespace host
