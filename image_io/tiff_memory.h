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

struct TiffMessages {
    std::string error;  // the first error libtiff reported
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
// failure, with messages.error saying why when libtiff did.
TIFF* OpenTiffMemory(TiffMemory& memory, const char* mode, size_t maxAllocation, TiffMessages& messages);

}  // namespace image_io

#endif
