/*
 * Serves bytes by absolute offset, from a memory block or from a file through pread, and lays a
 * buffered forward reader over either. Both ReadAt versions check the range against the recorded
 * size before copying. SourceCursor delivers data only after a successful Allocate: Next refills
 * the 256 KiB buffer when it is empty, and Read alternates Next and Consume until it has enough.
 * Skip passes over bytes without fetching them.
 */
#include "byte_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file_io.h"

namespace image_io {

MemorySource::MemorySource(const uint8_t* data, size_t size) : data_(data) {
    size_ = data == nullptr ? 0 : size;
}

bool MemorySource::ReadAt(uint64_t offset, void* out, size_t length) {
    // Comparing with size_ - offset avoids the sum offset + length, which could overflow. With
    // size 10 and offset 8, a length of 3 fails because only 2 bytes are left.
    if (offset > size_ || length > size_ - offset) return false;
    if (length > 0) std::memcpy(out, data_ + offset, length);
    return true;
}

FileSource::~FileSource() {
    if (fd_ >= 0) close(fd_);
}

bool FileSource::Open(const std::string& path, uint64_t maxBytes, std::string& error) {
    fd_ = OpenInputFile(path, maxBytes, size_, error);
    if (fd_ < 0) return false;
    // Read once, front to back: let the kernel read ahead generously.
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

bool FileSource::ReadAt(uint64_t offset, void* out, size_t length) {
    if (offset > size_ || length > size_ - offset) return false;
    uint8_t* to = static_cast<uint8_t*>(out);
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped.
    while (length > 0) {
        const ssize_t got = pread(fd_, to, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The file shrank under us, or the device failed.
            error_ = got < 0 ? std::strerror(errno) : "file shrank while it was read";
            return false;
        }
        to += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}

namespace {

constexpr size_t kCursorBytes = size_t{256} << 10;

}  // namespace

SourceCursor::~SourceCursor() { std::free(buffer_); }

bool SourceCursor::Allocate() {
    if (buffer_ == nullptr) buffer_ = static_cast<uint8_t*>(std::malloc(kCursorBytes));
    return buffer_ != nullptr;
}

const uint8_t* SourceCursor::Next(size_t& available) {
    if (begin_ == end_) {
        if (buffer_ == nullptr) {
            available = 0;
            return nullptr;
        }
        const uint64_t left = source_.size() - position_;
        const size_t want = left < kCursorBytes ? static_cast<size_t>(left) : kCursorBytes;
        if (want == 0 || !source_.ReadAt(position_, buffer_, want)) {
            available = 0;
            return nullptr;
        }
        // Moves on only after a successful read, so a failed one leaves the position unchanged.
        position_ += want;
        begin_ = 0;
        end_ = want;
    }
    available = end_ - begin_;
    return buffer_ + begin_;
}

bool SourceCursor::Skip(uint64_t count) {
    const size_t buffered = end_ - begin_;
    if (count <= buffered) {
        begin_ += static_cast<size_t>(count);
        return true;
    }
    count -= buffered;
    // Equal indices mark the buffer as empty, so the following Next reads from the new position
    // and not from stale bytes.
    begin_ = end_ = 0;
    if (count > source_.size() - position_) {
        position_ = source_.size();
        return false;
    }
    position_ += count;
    return true;
}

bool SourceCursor::Read(void* out, size_t length) {
    uint8_t* to = static_cast<uint8_t*>(out);
    while (length > 0) {
        size_t available = 0;
        const uint8_t* from = Next(available);
        if (from == nullptr) return false;
        const size_t take = available < length ? available : length;
        std::memcpy(to, from, take);
        Consume(take);
        to += take;
        length -= take;
    }
    return true;
}

}  // namespace image_io
