/*
 * Inspects a module in two independent ways. ReadModuleBinary lets the system's loader map it,
 * walks the dynamic section in memory and copies out names and addresses before unloading.
 * FunctionNameAt opens the file itself and searches its section tables for the function that
 * covers an address. The two meet in the address form: the first subtracts the load bias from what
 * it reports, so its init and fini addresses can be handed to the second.
 */
#include "module_binary.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace filterhost {

namespace {

// Most loaders relocate the address entries of a module's dynamic section
// in place; some (MIPS, RISC-V) leave them as link-time offsets.
template <typename T>
const T* At(const link_map* map, ElfW(Addr) address) {
    // With a load address of 0x7000, a stored 0x200 is still an offset and becomes 0x7200, while a
    // stored 0x7200 is already relocated and stays.
    if (address < map->l_addr) address += map->l_addr;
    return reinterpret_cast<const T*>(address);
}

// The number of dynamic symbols, from the GNU hash table: one past the
// last symbol reached from any bucket's chain.
size_t GnuHashSymbolCount(const uint32_t* table) {
    // The table starts with four 32-bit words; the fourth, the bloom shift, is not needed here.
    // The bloom filter after them consists of address-sized words, hence the cast before adding
    // bloomWords.
    const uint32_t buckets = table[0];
    const uint32_t firstHashed = table[1];
    const uint32_t bloomWords = table[2];
    const uint32_t* bucket = reinterpret_cast<const uint32_t*>(
        reinterpret_cast<const ElfW(Addr)*>(table + 4) + bloomWords);
    // The chain has no entries for symbols below firstHashed, so its index is the symbol number
    // less firstHashed.
    const uint32_t* chain = bucket + buckets;
    uint32_t last = 0;
    // Buckets hold the first symbol of their chain, 0 when empty, and chains lie in ascending
    // order, so the highest start leads to the last symbol. With firstHashed 5 and buckets 5, 0, 8
    // the walk starts at 8; if chain[3] is even and chain[4] odd, it stops at 9 and the count is
    // 10.
    for (uint32_t i = 0; i < buckets; ++i) last = std::max(last, bucket[i]);
    // All buckets are empty: just the unhashed symbols exist.
    if (last < firstHashed) return firstHashed;
    while ((chain[last - firstHashed] & 1u) == 0) ++last;
    return static_cast<size_t>(last) + 1;
}

}  // namespace

std::optional<ModuleBinary> ReadModuleBinary(const std::string& path, std::string& error) {
    // Without a slash dlopen would search the library path instead of opening the file in the
    // current directory.
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    // Loading runs the module's initialisers. RTLD_NOW makes unresolved functions fail here rather
    // than at a later call.
    void* handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Called once and kept, since dlerror clears its message when read.
        const char* why = dlerror();
        error = std::string("not a loadable shared library: ") +
                (why != nullptr ? why : "unknown loader error");
        return std::nullopt;
    }
    // Unloads on every return from here on. The pointers taken below lead into the mapping, so
    // results must be copied before then.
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
    ElfW(Addr) init = 0, fini = 0;
    // Kept as offsets until the loop is done, because DT_NEEDED entries can come before the string
    // table's address is known.
    std::vector<ElfW(Xword)> neededOffsets;
    ElfW(Addr) initArray = 0, finiArray = 0;
    size_t initArrayBytes = 0, finiArrayBytes = 0;
    for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
            case DT_STRTAB: strings = At<char>(map, entry->d_un.d_ptr); break;
            case DT_SYMTAB: symbols = At<ElfW(Sym)>(map, entry->d_un.d_ptr); break;
            case DT_GNU_HASH: gnuHash = At<uint32_t>(map, entry->d_un.d_ptr); break;
            case DT_HASH: sysvHash = At<uint32_t>(map, entry->d_un.d_ptr); break;
            case DT_NEEDED: neededOffsets.push_back(entry->d_un.d_val); break;
            case DT_INIT_ARRAY: initArray = entry->d_un.d_ptr; break;
            case DT_INIT_ARRAYSZ: initArrayBytes = entry->d_un.d_val; break;
            case DT_FINI_ARRAY: finiArray = entry->d_un.d_ptr; break;
            case DT_FINI_ARRAYSZ: finiArrayBytes = entry->d_un.d_val; break;
            case DT_INIT: init = entry->d_un.d_ptr; break;
            case DT_FINI: fini = entry->d_un.d_ptr; break;
            default: break;
        }
    }
    if (strings == nullptr || symbols == nullptr || (gnuHash == nullptr && sysvHash == nullptr)) {
        error = "its dynamic section has no symbol table";
        return std::nullopt;
    }

    ModuleBinary binary;
    // The arrays hold the functions' run-time addresses (relocated); the
    // file's addresses are those less the load bias.
    const auto functions = [&](ElfW(Addr) array, size_t bytes, std::vector<uint64_t>& out) {
        if (array == 0) return;
        const ElfW(Addr)* entries = At<ElfW(Addr)>(map, array);
        // Entries of 0 and -1 are placeholders, not functions.
        for (size_t i = 0; i < bytes / sizeof(ElfW(Addr)); ++i)
            if (entries[i] != 0 && entries[i] != static_cast<ElfW(Addr)>(-1))
                out.push_back(entries[i] - map->l_addr);
    };
    functions(initArray, initArrayBytes, binary.initArray);
    functions(finiArray, finiArrayBytes, binary.finiArray);
    // DT_INIT and DT_FINI stay file addresses in the loader's copy.
    binary.init = init >= map->l_addr && map->l_addr != 0 ? init - map->l_addr : init;
    // An absent entry is 0, lies below the load address and so stays 0.
    binary.fini = fini >= map->l_addr && map->l_addr != 0 ? fini - map->l_addr : fini;
    for (const ElfW(Xword) offset : neededOffsets) binary.needed.emplace_back(strings + offset);
    // The second word of the older hash table is its chain count, which equals the number of
    // symbols. The GNU table stores no count, so it has to be worked out.
    const size_t count = sysvHash != nullptr ? sysvHash[1] : GnuHashSymbolCount(gnuHash);
    // Entry 0 of a symbol table is reserved and names nothing.
    for (size_t i = 1; i < count; ++i) {
        const ElfW(Sym)& symbol = symbols[i];
        const unsigned binding = ELF64_ST_BIND(symbol.st_info);
        const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
        // Undefined symbols are imports. Weak definitions are kept, as they can be linked against
        // too.
        if (symbol.st_shndx == SHN_UNDEF || binding == STB_LOCAL) continue;
        if (visibility == STV_HIDDEN || visibility == STV_INTERNAL) continue;
        binary.exports.emplace_back(strings + symbol.st_name);
    }
    std::sort(binary.exports.begin(), binary.exports.end());
    return binary;
}

namespace {

// Reads `size` bytes at `offset` of the file, all or nothing.
bool ReadAt(int fd, uint64_t fileSize, uint64_t offset, void* out, size_t size) {
    // Written as a subtraction because offset + size could wrap around for values taken from a
    // damaged file.
    if (offset > fileSize || size > fileSize - offset) return false;
    size_t done = 0;
    while (done < size) {
        // pread may deliver less than asked, so the loop goes on from what has arrived.
        const ssize_t n = pread(fd, static_cast<char*>(out) + done, size - done,
                                static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The functions of one symbol table section: the one whose range holds
// `address`, or "" (`found` says whether the section could be read).
std::string NameIn(int fd, uint64_t fileSize, const Elf64_Shdr& table, const Elf64_Shdr& names,
                   uint64_t address, bool& readable) {
    readable = false;
    // The sizes come from the file, so both are capped at 64 MiB before memory is allocated for
    // them.
    if (table.sh_entsize != sizeof(Elf64_Sym) || table.sh_size > (uint64_t{64} << 20) ||
        names.sh_size > (uint64_t{64} << 20))
        return {};
    std::vector<Elf64_Sym> symbols(table.sh_size / sizeof(Elf64_Sym));
    std::string strings(names.sh_size, '\0');
    if (!ReadAt(fd, fileSize, table.sh_offset, symbols.data(),
                symbols.size() * sizeof(Elf64_Sym)) ||
        !ReadAt(fd, fileSize, names.sh_offset, strings.data(), strings.size()))
        return {};
    readable = true;
    for (const Elf64_Sym& symbol : symbols) {
        if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF) continue;
        // A symbol at 0x1000 with size 0x20 covers 0x1000 to 0x101f. One without a size matches
        // just its own address.
        const uint64_t end = symbol.st_value + (symbol.st_size > 0 ? symbol.st_size : 1);
        if (address < symbol.st_value || address >= end || symbol.st_name >= strings.size())
            continue;
        // A name without a zero byte ends at the string's own terminator.
        return std::string(strings.c_str() + symbol.st_name);
    }
    return {};
}

}  // namespace

std::string FunctionNameAt(const std::string& path, uint64_t address, bool& named) {
    named = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        close(*f);
        delete f;
    });
    struct stat info;
    Elf64_Ehdr header;
    if (fstat(fd, &info) != 0 || info.st_size < 0) return {};
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    // The structures read below have the 64-bit layout, so other files are turned away here.
    if (!ReadAt(fd, fileSize, 0, &header, sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shnum == 0)
        return {};
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!ReadAt(fd, fileSize, header.e_shoff, sections.data(),
                sections.size() * sizeof(Elf64_Shdr)))
        return {};
    // The full table first; the dynamic one names only exported functions.
    for (const uint32_t type : {uint32_t{SHT_SYMTAB}, uint32_t{SHT_DYNSYM}}) {
        for (const Elf64_Shdr& table : sections) {
            // sh_link is the index of the table's string section and is checked before it is used
            // as one.
            if (table.sh_type != type || table.sh_link >= sections.size()) continue;
            bool readable = false;
            const std::string name =
                NameIn(fd, fileSize, table, sections[table.sh_link], address, readable);
            // Set even when no function matches, so the caller can tell an unnamed address from a
            // file without a full table.
            if (type == SHT_SYMTAB && readable) named = true;
            if (!name.empty()) return name;
        }
    }
    return {};
}

bool IsCLibrary(const std::string& library) {
    // The dot after "so" and the full name matter: "libm.so.6" matches, "libmagic.so.1" does not.
    // "ld-linux" has no such ending because the architecture may follow, as in
    // "ld-linux-x86-64.so.2".
    for (const char* prefix :
         {"libc.so.", "libm.so.", "libdl.so.", "libpthread.so.", "librt.so.", "ld-linux"})
        if (library.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return true;
    return false;
}

}  // namespace filterhost
