// Loading filter modules and owning the objects they create, the way a host
// application does: dlopen, look up CreateInstance by name, and destroy each
// object through its virtual destructor before the library goes away.
#ifndef HOST_FILTER_MODULE_H
#define HOST_FILTER_MODULE_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The contract header: on the include path (the build, pkg-config's flags),
// or installed beside this directory (include/image_filter/).
#if __has_include("image_filter.h")
#include "image_filter.h"
#else
#include "../image_filter/image_filter.h"
#endif
#include "module_manifest.h"
#include "module_search.h"

namespace host {

// Sole owner of one filter object. Destroying it (or reset()) runs the
// object's virtual destructor, which returns the memory to the module's own
// allocator; the instance also keeps the module loaded until then.
class FilterInstance {
public:
    FilterInstance() = default;
    FilterInstance(ImageFilter* filter, std::shared_ptr<void> library);
    FilterInstance(FilterInstance&& other) noexcept;
    FilterInstance& operator=(FilterInstance&& other) noexcept;
    FilterInstance(const FilterInstance&) = delete;
    FilterInstance& operator=(const FilterInstance&) = delete;
    ~FilterInstance();

    // Every module's object derives from BasicImageFilter, so its table has
    // all five slots, the settings operations included.
    BasicImageFilter* get() const { return filter_; }
    BasicImageFilter* operator->() const { return filter_; }
    explicit operator bool() const { return filter_ != nullptr; }

    void reset();

private:
    BasicImageFilter* filter_ = nullptr;
    std::shared_ptr<void> library_;
};

// A loaded module. Copies share the library, which stays loaded while any
// copy or any instance created from it lives.
class FilterModule {
public:
    // Loads the shared library at `path` and resolves its entry point. On
    // failure returns nothing and sets `error` to one line that names the
    // file and what is wrong with it.
    static std::optional<FilterModule> Load(const std::string& path, std::string& error);

    // A module by name or path (see module_search.h): a name is looked up
    // through IMAGE_FILTER_PATH and the plug-in directory, a path with a
    // slash is loaded as it is. The error names the file, or every place
    // the name was looked for. A host built with the CMake package gets the
    // module directory of the SDK it was built against as
    // IMAGE_FILTER_SDK_PLUGINDIR, used when the host lies in no
    // installation of its own.
    static std::optional<FilterModule> Open(const std::string& nameOrPath, std::string& error) {
#ifdef IMAGE_FILTER_SDK_PLUGINDIR
        return Open(nameOrPath, ModuleSearchPath(IMAGE_FILTER_SDK_PLUGINDIR), error);
#else
        return Open(nameOrPath, ModuleSearchPath(), error);
#endif
    }
    static std::optional<FilterModule> Open(const std::string& nameOrPath,
                                            const std::vector<std::string>& searchPath,
                                            std::string& error);

    // Calls the module's CreateInstance. On failure returns an empty
    // instance and sets `error`.
    FilterInstance CreateInstance(std::string& error) const;

    const std::string& path() const { return path_; }

    // The manifest beside the module file (NAME.json beside NAME.so), read
    // when the module was loaded; null when there is none or it could not
    // be used.
    const ModuleManifest* manifest() const { return manifest_.get(); }
    const std::shared_ptr<const ModuleManifest>& sharedManifest() const { return manifest_; }
    // Why a manifest file beside the module was not used ("FILE: what"),
    // or "" (none there, or it was read).
    const std::string& manifestProblem() const { return manifestProblem_; }

    // Why the file may not be what its owner put there (module_search.h:
    // writable by anyone, found through a relative search-path entry).
    const std::vector<ModuleNotice>& notices() const { return notices_; }

private:
    FilterModule(std::string path, std::shared_ptr<void> library, ImageFilterCreateFn create);

    std::string path_;
    std::shared_ptr<void> library_;
    ImageFilterCreateFn create_ = nullptr;
    std::shared_ptr<const ModuleManifest> manifest_;
    std::string manifestProblem_;
    std::vector<ModuleNotice> notices_;
};

// The manifest for the module file at `modulePath`, if one lies beside it.
// Nothing, with `problem` empty, when there is none; nothing with `problem`
// set ("FILE: what") when it cannot be read or does not follow the format.
std::shared_ptr<const ModuleManifest> ManifestBeside(const std::string& modulePath,
                                                     std::string& problem);

}  // namespace host

#endif
