// What a loaded module's dynamic section says about it, the way plug-in
// linters read a module: the symbols it exports and the libraries it needs
// at load time. Read from the loader's own mapping of the module, so the
// module is parsed by the system's loader, not by us.
#ifndef FILTERHOST_MODULE_BINARY_H
#define FILTERHOST_MODULE_BINARY_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace filterhost {

struct ModuleBinary {
    std::vector<std::string> exports;  // defined global symbols of the dynamic table
    std::vector<std::string> needed;   // DT_NEEDED entries, in order
    // What the loader runs when it loads and unloads the module: the
    // entries of DT_INIT_ARRAY and DT_FINI_ARRAY, and DT_INIT and DT_FINI,
    // as addresses within the file (0: none).
    std::vector<uint64_t> initArray, finiArray;
    uint64_t init = 0, fini = 0;
};

// The name of the function at `address` (an address within the file) from
// the file's symbol table (.symtab, else the dynamic one), or "" when the
// file names none there (a stripped file). `named` says whether the file
// has a full symbol table at all.
std::string FunctionNameAt(const std::string& path, uint64_t address, bool& named);

// Loads the module at `path` and reads its dynamic section. On failure
// sets `error` (without the file name).
std::optional<ModuleBinary> ReadModuleBinary(const std::string& path, std::string& error);

// Whether `library` (a DT_NEEDED name) belongs to the C library: libc and
// the parts glibc ships as separate files (libm, libdl, libpthread, librt)
// and the dynamic loader.
bool IsCLibrary(const std::string& library);

}  // namespace filterhost

#endif
