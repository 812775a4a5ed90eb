// Where readers take their bytes from: a block in memory (fuzz targets,
// tests) or a file read as the decoder goes, so that no copy of the whole
// file sits in memory beside the image.
#ifndef IMAGE_IO_BYTE_SOURCE_H
#define IMAGE_IO_BYTE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace image_io {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    uint64_t size() const { return size_; }
    // Copies `length` bytes from `offset` into `out`. False when they are not
    // all there (past the end, or the read failed: see error()).
    virtual bool ReadAt(uint64_t offset, void* out, size_t length) = 0;
    // The whole content when it is in memory already, else null.
    virtual const uint8_t* Contiguous() const { return nullptr; }
    const std::string& error() const { return error_; }

protected:
    uint64_t size_ = 0;
    std::string error_;
};

class MemorySource final : public ByteSource {
public:
    // `data` may be null when `size` is 0.
    MemorySource(const uint8_t* data, size_t size);
    bool ReadAt(uint64_t offset, void* out, size_t length) override;
    const uint8_t* Contiguous() const override { return data_; }

private:
    const uint8_t* data_;
};

// A regular file, read with pread: the size is taken once, at Open.
class FileSource final : public ByteSource {
public:
    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    // On failure returns false with `error` set (without the file name).
    bool Open(const std::string& path, uint64_t maxBytes, std::string& error);
    bool ReadAt(uint64_t offset, void* out, size_t length) override;

private:
    int fd_ = -1;
};

// Sequential reads from a source through a buffer, for decoders that ask
// for a few bytes at a time.
class SourceCursor {
public:
    explicit SourceCursor(ByteSource& source) : source_(source) {}
    ~SourceCursor();
    SourceCursor(const SourceCursor&) = delete;
    SourceCursor& operator=(const SourceCursor&) = delete;
    // Takes the buffer; false when out of memory. Call before reading:
    // the reads run inside C libraries' callbacks, where nothing may throw.
    bool Allocate();
    // The next bytes in the buffer (at least one), refilled when empty; null
    // at the end of the source or on a read error. `available` gets how many.
    const uint8_t* Next(size_t& available);
    // Marks `count` bytes of the last Next() as consumed.
    void Consume(size_t count) { begin_ += count; }
    // Skips `count` bytes; false past the end.
    bool Skip(uint64_t count);
    // Copies exactly `length` bytes; false when the source ends first.
    bool Read(void* out, size_t length);

private:
    ByteSource& source_;
    uint8_t* buffer_ = nullptr;
    size_t begin_ = 0, end_ = 0;
    uint64_t position_ = 0;  // of buffer_[end_] in the source
};

}  // namespace image_io

#endif
