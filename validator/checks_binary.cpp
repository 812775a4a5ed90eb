// Checks of the module file as plug-in linters read it: what it exports and
// what it needs from the system at load time.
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

}  // namespace

std::vector<ValidatorCheck> BinaryChecks() {
    return {
        {"exports", "the dynamic symbol table: CreateInstance is the only symbol exported",
         ExportsOnlyEntry},
        {"load-dependencies",
         "the libraries needed at load time: none beyond the C library (else a warning)",
         LoadDependencies},
    };
}

}  // namespace filterhost
