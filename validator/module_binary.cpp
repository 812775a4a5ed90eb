#include "module_binary.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace filterhost {

namespace {

// Most loaders relocate the address entries of a module's dynamic section
// in place; some (MIPS, RISC-V) leave them as link-time offsets.
template <typename T>
const T* At(const link_map* map, ElfW(Addr) address) {
    if (address < map->l_addr) address += map->l_addr;
    return reinterpret_cast<const T*>(address);
}

// The number of dynamic symbols, from the GNU hash table: one past the
// last symbol reached from any bucket's chain.
size_t GnuHashSymbolCount(const uint32_t* table) {
    const uint32_t buckets = table[0];
    const uint32_t firstHashed = table[1];
    const uint32_t bloomWords = table[2];
    const uint32_t* bucket = reinterpret_cast<const uint32_t*>(
        reinterpret_cast<const ElfW(Addr)*>(table + 4) + bloomWords);
    const uint32_t* chain = bucket + buckets;
    uint32_t last = 0;
    for (uint32_t i = 0; i < buckets; ++i) last = std::max(last, bucket[i]);
    if (last < firstHashed) return firstHashed;
    while ((chain[last - firstHashed] & 1u) == 0) ++last;
    return static_cast<size_t>(last) + 1;
}

}  // namespace

std::optional<ModuleBinary> ReadModuleBinary(const std::string& path, std::string& error) {
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = std::string("not a loadable shared library: ") +
                (why != nullptr ? why : "unknown loader error");
        return std::nullopt;
    }
    const std::unique_ptr<void, int (*)(void*)> library(handle, dlclose);
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr) {
        error = "the loader gives no dynamic section for it";
        return std::nullopt;
    }

    const char* strings = nullptr;
    const ElfW(Sym)* symbols = nullptr;
    const uint32_t* gnuHash = nullptr;
    const uint32_t* sysvHash = nullptr;
    std::vector<ElfW(Xword)> neededOffsets;
    for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
            case DT_STRTAB: strings = At<char>(map, entry->d_un.d_ptr); break;
            case DT_SYMTAB: symbols = At<ElfW(Sym)>(map, entry->d_un.d_ptr); break;
            case DT_GNU_HASH: gnuHash = At<uint32_t>(map, entry->d_un.d_ptr); break;
            case DT_HASH: sysvHash = At<uint32_t>(map, entry->d_un.d_ptr); break;
            case DT_NEEDED: neededOffsets.push_back(entry->d_un.d_val); break;
            default: break;
        }
    }
    if (strings == nullptr || symbols == nullptr || (gnuHash == nullptr && sysvHash == nullptr)) {
        error = "its dynamic section has no symbol table";
        return std::nullopt;
    }

    ModuleBinary binary;
    for (const ElfW(Xword) offset : neededOffsets) binary.needed.emplace_back(strings + offset);
    const size_t count = sysvHash != nullptr ? sysvHash[1] : GnuHashSymbolCount(gnuHash);
    for (size_t i = 1; i < count; ++i) {
        const ElfW(Sym)& symbol = symbols[i];
        const unsigned binding = ELF64_ST_BIND(symbol.st_info);
        const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
        if (symbol.st_shndx == SHN_UNDEF || binding == STB_LOCAL) continue;
        if (visibility == STV_HIDDEN || visibility == STV_INTERNAL) continue;
        binary.exports.emplace_back(strings + symbol.st_name);
    }
    std::sort(binary.exports.begin(), binary.exports.end());
    return binary;
}

bool IsCLibrary(const std::string& library) {
    for (const char* prefix :
         {"libc.so.", "libm.so.", "libdl.so.", "libpthread.so.", "librt.so.", "ld-linux"})
        if (library.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return true;
    return false;
}

}  // namespace filterhost
