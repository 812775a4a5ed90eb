// The interposed allocator behind alloc_fault.h. It forwards to glibc's
// own entry points (__libc_malloc and friends), so it needs no dlsym and
// works from the first allocation of the process on. Nothing here may
// allocate: state is constant-initialised atomics and a fixed table.
#include "alloc_fault.h"

#include <errno.h>
#include <stddef.h>

#include <atomic>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace alloc_fault {
namespace {

std::atomic<bool> armed{false};
std::atomic<uint64_t> failAt{0};
std::atomic<bool> failFromThenOn{false};
std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> failures{0};
thread_local int suspended = 0;

// Blocks allocated inside the window, by address: open addressing with
// linear probing; removed entries become tombstones until the next Arm.
constexpr size_t kSlots = 1u << 16;
void* const kTombstone = reinterpret_cast<void*>(1);
void* slots[kSlots];
size_t live = 0;
bool overflow = false;
std::atomic_flag tableLock = ATOMIC_FLAG_INIT;
std::atomic<bool> tableInUse{false};  // a cheap test before taking the lock in free

class TableGuard {
public:
    TableGuard() {
        while (tableLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~TableGuard() { tableLock.clear(std::memory_order_release); }
};

size_t SlotOf(const void* block) {
    uint64_t h = reinterpret_cast<uintptr_t>(block);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<size_t>(h) & (kSlots - 1);
}

void Track(void* block) {
    TableGuard guard;
    size_t i = SlotOf(block);
    for (size_t probe = 0; probe < kSlots; ++probe, i = (i + 1) & (kSlots - 1)) {
        if (slots[i] == nullptr || slots[i] == kTombstone) {
            slots[i] = block;
            ++live;
            tableInUse.store(true, std::memory_order_relaxed);
            return;
        }
    }
    overflow = true;
}

// True when `block` was tracked.
bool Untrack(void* block) {
    if (!tableInUse.load(std::memory_order_relaxed)) return false;
    TableGuard guard;
    size_t i = SlotOf(block);
    for (size_t probe = 0; probe < kSlots && slots[i] != nullptr;
         ++probe, i = (i + 1) & (kSlots - 1)) {
        if (slots[i] == block) {
            slots[i] = kTombstone;
            --live;
            return true;
        }
    }
    return false;
}

bool Watching() { return armed.load(std::memory_order_acquire) && suspended == 0; }

// Counts one allocation call; true when it is to fail.
bool ShouldFail() {
    const uint64_t n = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t at = failAt.load(std::memory_order_relaxed);
    const bool fail =
        at != 0 && (n == at || (n > at && failFromThenOn.load(std::memory_order_relaxed)));
    if (fail) failures.fetch_add(1, std::memory_order_relaxed);
    return fail;
}

// The common path of every allocating entry point.
template <typename Allocator>
void* Allocate(Allocator&& allocate) {
    if (!Watching()) return allocate();
    if (ShouldFail()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = allocate();
    if (block != nullptr) Track(block);
    return block;
}

}  // namespace

void Arm(uint64_t failAtAllocation, Mode mode) {
    {
        TableGuard guard;
        for (void*& slot : slots) slot = nullptr;
        live = 0;
        overflow = false;
        tableInUse.store(false, std::memory_order_relaxed);
    }
    allocations.store(0, std::memory_order_relaxed);
    failures.store(0, std::memory_order_relaxed);
    failAt.store(failAtAllocation, std::memory_order_relaxed);
    failFromThenOn.store(mode == Mode::kFailFromThenOn, std::memory_order_relaxed);
    armed.store(true, std::memory_order_release);
}

Counts Disarm() {
    armed.store(false, std::memory_order_release);
    TableGuard guard;
    Counts counts = {allocations.load(std::memory_order_relaxed),
                     failures.load(std::memory_order_relaxed), live, overflow};
    // Forget the leaked blocks: a later free of one must not count against
    // the next window.
    for (void*& slot : slots) slot = nullptr;
    live = 0;
    tableInUse.store(false, std::memory_order_relaxed);
    return counts;
}

Suspend::Suspend() { ++suspended; }
Suspend::~Suspend() { --suspended; }

}  // namespace alloc_fault

using alloc_fault::Allocate;

extern "C" {

void* malloc(size_t size) {
    return Allocate([&] { return __libc_malloc(size); });
}

void* calloc(size_t count, size_t size) {
    return Allocate([&] { return __libc_calloc(count, size); });
}

void* realloc(void* block, size_t size) {
    if (block == nullptr) return malloc(size);
    if (size == 0) {  // glibc frees the block and returns null
        alloc_fault::Untrack(block);
        return __libc_realloc(block, 0);
    }
    if (!alloc_fault::Watching()) {
        void* moved = __libc_realloc(block, size);
        // A block of the window that moves stays tracked, at its new address.
        if (moved != nullptr && moved != block && alloc_fault::Untrack(block))
            alloc_fault::Track(moved);
        return moved;
    }
    if (alloc_fault::ShouldFail()) {
        errno = ENOMEM;
        return nullptr;  // the old block stays as it was
    }
    void* moved = __libc_realloc(block, size);
    if (moved != nullptr) {
        alloc_fault::Untrack(block);
        alloc_fault::Track(moved);
    }
    return moved;
}

void free(void* block) {
    if (block == nullptr) return;
    alloc_fault::Untrack(block);
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
    return Allocate([&] { return __libc_memalign(alignment, size); });
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

}  // extern "C"
