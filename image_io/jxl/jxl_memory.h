// A memory manager for libjxl that refuses allocations beyond a budget, so
// that a small file describing a huge or deep image cannot take more than
// the limits allow, and that every block comes back.
#ifndef IMAGE_IO_JXL_MEMORY_H
#define IMAGE_IO_JXL_MEMORY_H

#include <jxl/memory_manager.h>

#include <atomic>
#include <cstddef>

namespace image_io {

class JxlMemoryBudget {
public:
    explicit JxlMemoryBudget(size_t budget);
    const JxlMemoryManager* Manager() const { return &manager_; }
    bool Exhausted() const { return exhausted_.load(); }

private:
    static void* Allocate(void* opaque, size_t size);
    static void Release(void* opaque, void* address);

    JxlMemoryManager manager_;
    size_t budget_;
    std::atomic<size_t> used_{0};  // libjxl's worker threads allocate too
    std::atomic<bool> exhausted_{false};
};

}  // namespace image_io

#endif
