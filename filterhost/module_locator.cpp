#include "module_locator.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filterhost {

namespace {

const char kModuleFile[] = "brightness_contrast.so";

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string executable(path, static_cast<size_t>(length));
    const size_t slash = executable.rfind('/');
    return slash == std::string::npos ? "." : executable.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

std::vector<std::string> DefaultModuleCandidates() {
    const std::string directory = ExecutableDirectory();
    return {directory + "/" + kModuleFile, directory + "/../brightness_contrast/" + kModuleFile};
}

std::string DefaultModulePath() {
    const std::vector<std::string> candidates = DefaultModuleCandidates();
    for (const std::string& candidate : candidates) {
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return candidate;
    }
    return candidates.front();
}

}  // namespace filterhost
