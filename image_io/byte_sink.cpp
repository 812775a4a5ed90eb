/*
 * Appends each write to a growing vector and turns running out of memory into a lasting failure,
 * not an exception.
 */
#include "byte_sink.h"

#include <new>

namespace image_io {

bool MemorySink::Write(const void* data, size_t size) {
    if (failed) return false;
    const uint8_t* begin = static_cast<const uint8_t*>(data);
    try {
        bytes.insert(bytes.end(), begin, begin + size);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    return !failed;
}

}  // namespace image_io
