// Where encoders write, as they go: a file, standard output, memory.
#ifndef IMAGE_IO_BYTE_SINK_H
#define IMAGE_IO_BYTE_SINK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace image_io {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // False: the sink failed (it keeps why); later writes fail too.
    virtual bool Write(const void* data, size_t size) = 0;
};

// Collects the bytes in memory (tests, fuzz targets, small records).
class MemorySink final : public ByteSink {
public:
    bool Write(const void* data, size_t size) override;
    std::vector<uint8_t> bytes;
    bool failed = false;  // out of memory
};

}  // namespace image_io

#endif
