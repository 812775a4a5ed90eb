// Bytes the process's heap holds in use: the sanitizer allocator's count
// when the test runs under one (mallinfo2 does not see that heap), glibc's
// otherwise. For leak checks over many cycles, not exact accounting.
#ifndef TESTS_HEAP_IN_USE_H
#define TESTS_HEAP_IN_USE_H

#include <malloc.h>

#include <cstddef>

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

inline size_t HeapInUse() {
    if (__sanitizer_get_current_allocated_bytes != nullptr)
        return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

#endif
