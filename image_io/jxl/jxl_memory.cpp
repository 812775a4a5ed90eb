/*
 * Gives libjxl malloc'ed memory while a running total stays within the budget; a size stored ahead
 * of each block lets Release take back exactly what Allocate added.
 */
#include "jxl_memory.h"

#include <cstdlib>

namespace image_io {

namespace {

// Each block is preceded by its size, kept at an alignment malloc gives.
constexpr size_t kHeader = alignof(std::max_align_t);

}  // namespace

JxlMemoryBudget::JxlMemoryBudget(size_t budget) : budget_(budget) {
    manager_.opaque = this;
    manager_.alloc = Allocate;
    manager_.free = Release;
}

void* JxlMemoryBudget::Allocate(void* opaque, size_t size) {
    JxlMemoryBudget& self = *static_cast<JxlMemoryBudget*>(opaque);
    // The total is raised first and tested after, so two threads cannot both claim the last bytes.
    // A request above the whole budget never raised it, so there is nothing to undo.
    if (size > self.budget_ || self.used_.fetch_add(size) + size > self.budget_) {
        if (size <= self.budget_) self.used_.fetch_sub(size);
        self.exhausted_ = true;
        return nullptr;
    }
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) {
        self.used_.fetch_sub(size);
        return nullptr;
    }
    *static_cast<size_t*>(block) = size;
    return static_cast<char*>(block) + kHeader;
}

void JxlMemoryBudget::Release(void* opaque, void* address) {
    if (address == nullptr) return;
    JxlMemoryBudget& self = *static_cast<JxlMemoryBudget*>(opaque);
    void* block = static_cast<char*>(address) - kHeader;
    self.used_.fetch_sub(*static_cast<size_t*>(block));
    std::free(block);
}

}  // namespace image_io
