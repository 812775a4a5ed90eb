#include "module_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#ifndef IMAGE_FILTER_PLUGIN_DIR
#error "IMAGE_FILTER_PLUGIN_DIR must name the installed plug-in directory"
#endif

namespace host {

const char* const kModulePathVariable = "IMAGE_FILTER_PATH";
const char* const kDefaultModuleName = "brightness_contrast";

namespace {

const std::string kSuffix = ".so";

bool EndsWithSuffix(const std::string& name) {
    return name.size() > kSuffix.size() &&
           name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string InDirectory(const std::string& directory, const std::string& file) {
    if (!directory.empty() && directory.back() == '/') return directory + file;
    return directory + "/" + file;
}

}  // namespace

std::string InstalledPluginDirectory() { return IMAGE_FILTER_PLUGIN_DIR; }

std::vector<std::string> SearchPathFrom(const char* modulePath,
                                        const std::string& pluginDirectory) {
    std::vector<std::string> directories;
    if (modulePath != nullptr) {
        const std::string value = modulePath;
        size_t start = 0;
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

std::vector<std::string> ModuleSearchPath() {
    return SearchPathFrom(std::getenv(kModulePathVariable), InstalledPluginDirectory());
}

std::string ModuleFileName(const std::string& name) {
    return EndsWithSuffix(name) ? name : name + kSuffix;
}

std::optional<std::string> ResolveModule(const std::string& nameOrPath,
                                         const std::vector<std::string>& searchPath,
                                         std::string& error) {
    if (nameOrPath.find('/') != std::string::npos) return nameOrPath;
    if (nameOrPath.empty()) {
        error = "empty module name";
        return std::nullopt;
    }
    const std::string file = ModuleFileName(nameOrPath);
    std::string tried;
    for (const std::string& directory : searchPath) {
        const std::string candidate = InDirectory(directory, file);
        if (IsRegularFile(candidate)) return candidate;
        tried += (tried.empty() ? "" : ", ") + candidate;
    }
    error = nameOrPath + ": no such module (" + kModulePathVariable +
            ", then the plug-in directory); looked for " + tried;
    return std::nullopt;
}

std::vector<FoundModule> ListModules(const std::vector<std::string>& searchPath) {
    std::vector<FoundModule> found;
    std::set<std::string> seen;
    for (const std::string& directory : searchPath) {
        DIR* stream = opendir(directory.c_str());
        if (stream == nullptr) continue;
        std::vector<std::string> names;
        while (const dirent* entry = readdir(stream)) {
            const std::string file = entry->d_name;
            if (EndsWithSuffix(file) && IsRegularFile(InDirectory(directory, file)))
                names.push_back(file.substr(0, file.size() - kSuffix.size()));
        }
        closedir(stream);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (!seen.insert(name).second) continue;
            found.push_back({name, InDirectory(directory, name + kSuffix)});
        }
    }
    return found;
}

}  // namespace host
