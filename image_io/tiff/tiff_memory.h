// libtiff on a block of memory: reading a file's bytes in place, or writing
// a new file into a growing buffer (a TIFF writer seeks back to patch
// offsets, so it cannot write to a sink as it goes). Errors and warnings go
// to a per-file record instead of libtiff's global handlers.
#ifndef IMAGE_IO_TIFF_MEMORY_H
#define IMAGE_IO_TIFF_MEMORY_H

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace image_io {

// The first error libtiff reported, on one line. A fixed buffer: it is
// written inside libtiff's callbacks, where nothing may throw.
struct TiffMessages {
    char error[512] = {};
    bool HasError() const { return error[0] != '\0'; }
    std::string ErrorOr(const char* fallback) const { return HasError() ? error : fallback; }
};

struct TiffMemory {
    const uint8_t* readData = nullptr;  // reading: the file's bytes
    std::vector<uint8_t> written;       // writing: the file so far
    size_t size = 0;                    // bytes in the file
    size_t position = 0;
};

// libtiff's messages span lines at times; errors here are one line.
std::string OneLine(const std::string& text);

// Opens `memory` with libtiff `mode` ("r" to read, "w" to write); null on
// failure, with `messages` saying why when libtiff did.
TIFF* OpenTiffMemory(TiffMemory& memory, const char* mode, size_t maxAllocation,
                     TiffMessages& messages);

}  // namespace image_io

#endif
