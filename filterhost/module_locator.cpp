/*
 * Turns a module argument into a file, and a file into a loaded module. LocateModule chooses the
 * file, from the build tree or along the search path, and OpenModule adds the source notices and
 * the loading. The search path is put together on each call from the environment variable and
 * ToolPluginDirectory, which prefers a build tree's module to the installed ones. Failures come
 * back as text, with the leading file name cut off where the caller receives that name separately.
 */
#include "module_locator.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "cli.h"
#include "module_search.h"

namespace filterhost {

namespace {

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // failure falls back to the current directory.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string executable(path, static_cast<size_t>(length));
    const size_t slash = executable.rfind('/');
    // Keeps the slash when the executable sits in the root: "/tool" gives "/", while "/b/cli/tool"
    // gives "/b/cli".
    return slash == std::string::npos ? "." : executable.substr(0, slash == 0 ? 1 : slash);
}

bool IsRegularFile(const std::string& path) {
    struct stat info;
    // stat follows symbolic links, so a link to a regular file counts. A directory or a missing
    // file does not.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// When this is a build tree's tool, the directory holding the build's own
// module: beside the tool, or the build's brightness_contrast/ beside the
// tool's own directory.
std::optional<std::string> BuildTreeModuleDirectory() {
    const std::string directory = ExecutableDirectory();
    const std::string file = host::ModuleFileName(host::kDefaultModuleName);
    const size_t slash = directory.rfind('/');
    const std::string parent =
        slash == std::string::npos || slash == 0 ? "" : directory.substr(0, slash);
    // For a tool in "/b/cli" this tries "/b/cli", then "/b/brightness_contrast"; the first that
    // holds the module file wins.
    for (const std::string& candidate : {directory, parent + "/brightness_contrast"})
        if (IsRegularFile(candidate + "/" + file)) return candidate;
    return std::nullopt;
}

// `error` without its leading "FILE: ".
std::string WithoutPrefix(const std::string& error, const std::string& file) {
    const std::string prefix = file + ": ";
    return error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
}

}  // namespace

std::string ToolPluginDirectory() {
    if (const std::optional<std::string> build = BuildTreeModuleDirectory()) return *build;
    return host::InstalledPluginDirectory();
}

std::vector<std::string> ToolModuleSearchPath() {
    return host::SearchPathFrom(std::getenv(host::kModulePathVariable), ToolPluginDirectory());
}

std::optional<std::string> LocateModule(const std::string& nameOrPath, std::string& error,
                                        std::string* foundIn) {
    // Cleared up front, so a caller's old value cannot pass for a search-path entry when nothing
    // was searched.
    if (foundIn != nullptr) foundIn->clear();
    if (!nameOrPath.empty())
        return host::ResolveModule(nameOrPath, ToolModuleSearchPath(), error, foundIn);
    // The default module of a build tree is taken before the search path is consulted, so
    // IMAGE_FILTER_PATH cannot replace it. Asking for the same module by name does go through that
    // path.
    if (const std::optional<std::string> build = BuildTreeModuleDirectory())
        return *build + "/" + host::ModuleFileName(host::kDefaultModuleName);
    return host::ResolveModule(host::kDefaultModuleName, ToolModuleSearchPath(), error, foundIn);
}

void ReportModuleSource(const std::string& path, const std::string& foundIn) {
    // An empty `foundIn` is passed on as null, meaning the module was not found through a search
    // directory.
    for (const host::ModuleNotice& notice :
         host::ModuleSourceNotices(path, foundIn.empty() ? nullptr : &foundIn))
        ReportNotice(notice.subject, notice.what);
}

std::string ModuleArgumentName(const std::string& nameOrPath) {
    return nameOrPath.empty() ? std::string(host::kDefaultModuleName) : nameOrPath;
}

std::optional<host::FilterModule> OpenModule(const std::string& nameOrPath, std::string& file,
                                             std::string& what) {
    std::string error, foundIn;
    const std::optional<std::string> path = LocateModule(nameOrPath, error, &foundIn);
    if (!path) {
        // No file is known yet, so the name stands in for it; after a failed load below, `file` is
        // the path.
        file = ModuleArgumentName(nameOrPath);
        what = WithoutPrefix(error, file);
        return std::nullopt;
    }
    // Done before Load, so the notices appear even when loading fails.
    ReportModuleSource(*path, foundIn);
    std::optional<host::FilterModule> module = host::FilterModule::Load(*path, error);
    if (!module) {
        file = *path;
        what = WithoutPrefix(error, file);
    }
    return module;
}

void ReportManifestProblem(const host::FilterModule& module) {
    const std::string& problem = module.manifestProblem();
    if (problem.empty()) return;
    const std::string file = host::ManifestPathFor(module.path());
    ReportNotice(file, "not used: " + WithoutPrefix(problem, file));
}

}  // namespace filterhost
