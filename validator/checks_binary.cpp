// Checks of the module file as plug-in linters read it: what it exports and
// what it needs from the system at load time.
#include <cxxabi.h>

#include <cstdlib>

#include "check_support.h"
#include "module_binary.h"

namespace filterhost {

namespace {

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

CheckOutcome ExportsOnlyEntry(const CheckContext& context) {
    std::string error;
    const std::optional<ModuleBinary> binary = ReadModuleBinary(context.modulePath, error);
    if (!binary) return Fail(error);
    if (binary->exports == std::vector<std::string>{"CreateInstance"}) return Pass();
    std::vector<std::string> others;
    for (const std::string& name : binary->exports)
        if (name != "CreateInstance") others.push_back(name);
    if (others.size() == binary->exports.size()) return Fail("does not export CreateInstance");
    const size_t shown = std::min<size_t>(others.size(), 5);
    std::string list =
        Joined(std::vector<std::string>(others.begin(), others.begin() + static_cast<long>(shown)));
    if (shown < others.size()) list += " and " + std::to_string(others.size() - shown) + " more";
    return Fail("also exports " + list + " (hide them: hidden visibility and a version script)");
}

// A library beyond the C library is a warning, not a failure: the module
// still works where the library is installed, but a host built with
// another C++ runtime, or a system without that library, cannot load it.
CheckOutcome LoadDependencies(const CheckContext& context) {
    std::string error;
    const std::optional<ModuleBinary> binary = ReadModuleBinary(context.modulePath, error);
    if (!binary) return Fail(error);
    std::vector<std::string> beyond;
    for (const std::string& library : binary->needed)
        if (!IsCLibrary(library)) beyond.push_back(library);
    if (beyond.empty()) return Pass();
    return Warn("needs " + Joined(beyond) + " at load time, beyond the C library");
}

// What the toolchain itself has the loader run: crtbegin's frame_dummy and
// __do_global_dtors_aux, crti's _init and _fini, and the module
// constructors of sanitizer and coverage instrumentation.
bool ToolchainOwn(const std::string& name) {
    if (name == "frame_dummy" || name == "__do_global_dtors_aux" || name == "_init" ||
        name == "_fini")
        return true;
    for (const char* prefix : {"asan.module_", "tsan.module_", "msan.module_", "hwasan.module_",
                               "sancov.module_", "_sub_I_00099_", "_sub_D_00099_"})
        if (name.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return true;
    return false;
}

std::string Readable(const std::string& name) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    const std::string shown = status == 0 && demangled != nullptr ? demangled : name;
    std::free(demangled);
    return shown;
}

// Loading and unloading a module run none of its code: every function its
// .init_array, .fini_array, DT_INIT and DT_FINI name is the toolchain's.
CheckOutcome LoadTimeCode(const CheckContext& context) {
    std::string error;
    const std::optional<ModuleBinary> binary = ReadModuleBinary(context.modulePath, error);
    if (!binary) return Fail(error);
    std::vector<std::string> own;
    bool named = true;
    auto look = [&](uint64_t address, const char* where) {
        bool hasTable = false;
        const std::string name = FunctionNameAt(context.modulePath, address, hasTable);
        named = named && hasTable;
        if (!name.empty() && !ToolchainOwn(name))
            own.push_back(Readable(name) + " (" + where + ")");
    };
    for (const uint64_t address : binary->initArray) look(address, ".init_array, run at load");
    for (const uint64_t address : binary->finiArray) look(address, ".fini_array, run at unload");
    if (binary->init != 0) look(binary->init, "DT_INIT");
    if (binary->fini != 0) look(binary->fini, "DT_FINI");
    if (!own.empty())
        return Fail("runs code of its own when loaded or unloaded: " + Joined(own) +
                    " (a static object's constructor or destructor, or a constructor or "
                    "destructor function)");
    // Without a symbol table only the count tells: the toolchain puts one
    // function in each array.
    if (!named && binary->initArray.size() + binary->finiArray.size() > 2)
        return Fail(std::to_string(binary->initArray.size() + binary->finiArray.size()) +
                    " functions run at load and unload where the toolchain's own are 2 (the file "
                    "has no symbol table to name them)");
    return Pass();
}

}  // namespace

std::vector<ValidatorCheck> BinaryChecks() {
    return {
        {"exports", "the dynamic symbol table: CreateInstance is the only symbol exported",
         ExportsOnlyEntry},
        {"load-time-code",
         "the functions the loader runs at load and unload (.init_array, .fini_array, DT_INIT, "
         "DT_FINI): only the toolchain's own",
         LoadTimeCode},
        {"load-dependencies",
         "the libraries needed at load time: none beyond the C library (else a warning)",
         LoadDependencies},
    };
}

}  // namespace filterhost
