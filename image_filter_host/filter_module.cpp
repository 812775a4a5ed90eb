#include "filter_module.h"

#include "module_search.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

namespace host {

FilterInstance::FilterInstance(ImageFilter* filter, std::shared_ptr<void> library)
    : filter_(static_cast<BasicImageFilter*>(filter)), library_(std::move(library)) {}

FilterInstance::FilterInstance(FilterInstance&& other) noexcept
    : filter_(std::exchange(other.filter_, nullptr)), library_(std::move(other.library_)) {}

FilterInstance& FilterInstance::operator=(FilterInstance&& other) noexcept {
    if (this != &other) {
        reset();
        filter_ = std::exchange(other.filter_, nullptr);
        library_ = std::move(other.library_);
    }
    return *this;
}

FilterInstance::~FilterInstance() { reset(); }

void FilterInstance::reset() {
    // The object first: its destructor is code inside the library. Deleting
    // through the interface runs the virtual (deleting) destructor, which
    // hands the memory to the module's own allocator.
    delete static_cast<ImageFilter*>(std::exchange(filter_, nullptr));
    library_.reset();
}

FilterModule::FilterModule(std::string path, std::shared_ptr<void> library,
                           ImageFilterCreateFn create)
    : path_(std::move(path)), library_(std::move(library)), create_(create) {}

namespace {

// dlerror() often starts with the file name; the caller adds it itself.
std::string LoaderMessage(const std::string& path) {
    const char* raw = dlerror();
    std::string message = raw != nullptr ? raw : "unknown loader error";
    const std::string prefix = path + ": ";
    if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
    return message;
}

}  // namespace

std::optional<FilterModule> FilterModule::Load(const std::string& path, std::string& error) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        return std::nullopt;
    }
    // A name without a slash would make dlopen search the library path and
    // could load a different file than the one named.
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = path + ": not a loadable shared library: " + LoaderMessage(openPath);
        return std::nullopt;
    }
    std::shared_ptr<void> library(handle, [](void* h) { dlclose(h); });

    dlerror();
    void* symbol = dlsym(handle, IMAGE_FILTER_ENTRY_NAME);
    if (symbol == nullptr) {
        error = path + ": does not export " IMAGE_FILTER_ENTRY_NAME;
        return std::nullopt;
    }
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    ImageFilterCreateFn create = reinterpret_cast<ImageFilterCreateFn>(symbol);
    FilterModule module(path, std::move(library), create);
    module.manifest_ = ManifestBeside(path, module.manifestProblem_);
    module.notices_ = ModuleSourceNotices(path);
    return module;
}

std::shared_ptr<const ModuleManifest> ManifestBeside(const std::string& modulePath,
                                                     std::string& problem) {
    problem.clear();
    const std::string path = ManifestPathFor(modulePath);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) return nullptr;
    std::string error;
    std::optional<ModuleManifest> manifest = ReadManifest(path, error);
    if (!manifest) {
        problem = path + ": " + error;
        return nullptr;
    }
    return std::make_shared<const ModuleManifest>(std::move(*manifest));
}

std::optional<FilterModule> FilterModule::Open(const std::string& nameOrPath,
                                               const std::vector<std::string>& searchPath,
                                               std::string& error) {
    std::string entry;
    const std::optional<std::string> path = ResolveModule(nameOrPath, searchPath, error, &entry);
    if (!path) return std::nullopt;
    std::optional<FilterModule> module = Load(*path, error);
    if (module && !entry.empty()) module->notices_ = ModuleSourceNotices(*path, &entry);
    return module;
}

FilterInstance FilterModule::CreateInstance(std::string& error) const {
    // The contract lets nothing cross it, but a module written in C++ may
    // throw all the same; the host says whose exception it was.
    ImageFilter* filter = nullptr;
    try {
        filter = create_();
    } catch (const std::exception& e) {
        error = path_ + ": " IMAGE_FILTER_ENTRY_NAME " threw an exception: " + e.what();
        return FilterInstance();
    } catch (...) {
        error = path_ + ": " IMAGE_FILTER_ENTRY_NAME " threw an exception";
        return FilterInstance();
    }
    if (filter == nullptr) {
        error = path_ + ": " IMAGE_FILTER_ENTRY_NAME " returned no object";
        return FilterInstance();
    }
    return FilterInstance(filter, library_);
}

}  // namespace host
