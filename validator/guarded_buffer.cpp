/*
 * Maps the data pages and two guards as one inaccessible block, then opens just the pages between.
 * data_ is set last, so ok() is false if either step fails.
 */
#include "guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

namespace filterhost {

GuardedBuffer::GuardedBuffer(size_t size, Align align) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (size + page - 1) / page;
    mappingSize_ = (dataPages + 2) * page;
    void* mapping = mmap(nullptr, mappingSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    mapping_ = mapping;
    uint8_t* first = static_cast<uint8_t*>(mapping) + page;
    if (dataPages > 0 && mprotect(first, dataPages * page, PROT_READ | PROT_WRITE) != 0) return;
    // With 4096-byte pages and 100 bytes, End gives first + 3996.
    data_ = align == Align::Start ? first : first + dataPages * page - size;
}

GuardedBuffer::~GuardedBuffer() {
    if (mapping_ != nullptr) munmap(mapping_, mappingSize_);
}

}  // namespace filterhost
