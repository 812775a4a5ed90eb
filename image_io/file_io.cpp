#include "file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace image_io {

namespace {

std::string SystemError() { return std::strerror(errno); }

// Closes the descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int OpenInputFile(const std::string& path, uint64_t maxBytes, uint64_t& size, std::string& error) {
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        error = SystemError();
        return -1;
    }
    struct stat info;
    if (fstat(file.get(), &info) != 0) {
        error = SystemError();
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? "is a directory" : "not a regular file";
        return -1;
    }
    size = static_cast<uint64_t>(info.st_size);
    if (size > maxBytes || size > SIZE_MAX) {
        error = "file too large (" + std::to_string(size) + " bytes, the limit is " +
                std::to_string(maxBytes) + ")";
        return -1;
    }
    return file.release();
}

bool ReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& error) {
    uint64_t size = 0;
    FileDescriptor file(OpenInputFile(path, maxBytes, size, error));
    if (file.get() < 0) return false;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = read(file.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = SystemError();
            return false;
        }
        if (got == 0) break;  // shrank while we read: take what is there
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return true;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) munmap(data_, size_);
}

bool MappedFile::Open(const std::string& path, uint64_t maxBytes, std::string& error) {
    uint64_t size = 0;
    FileDescriptor file(OpenInputFile(path, maxBytes, size, error));
    if (file.get() < 0) return false;
    if (size == 0) return true;
    // Populated at once: one pass over the page cache instead of a fault
    // per few pages as the decoder walks the file.
    void* map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                     file.get(), 0);
    if (map == MAP_FAILED) {
        error = errno == ENOMEM ? "out of memory" : SystemError();
        return false;
    }
    madvise(map, static_cast<size_t>(size), MADV_SEQUENTIAL);
    data_ = static_cast<uint8_t*>(map);
    size_ = static_cast<size_t>(size);
    return true;
}

namespace {

// Big enough that a write costs little beside the bytes it moves.
constexpr size_t kSinkBufferBytes = size_t{1} << 20;

}  // namespace

FileSink::~FileSink() { std::free(buffer_); }

// Every few MiB the kernel is asked to start writing them to disk, so that
// the fsync before the rename finds most of the file already on its way.
constexpr uint64_t kWritebackBytes = uint64_t{8} << 20;

bool FileSink::WriteOut(const uint8_t* data, size_t size) {
    if (!WriteAll(fd_, data, size)) {
        error_ = "cannot write: " + SystemError();
        return false;
    }
    written_ += size;
    if (written_ - flushStarted_ >= kWritebackBytes) {
        // Advice only: where it is not supported the fsync does it all.
        sync_file_range(fd_, static_cast<off_t>(flushStarted_),
                        static_cast<off_t>(written_ - flushStarted_), SYNC_FILE_RANGE_WRITE);
        flushStarted_ = written_;
    }
    return true;
}

bool FileSink::Write(const void* data, size_t size) {
    if (!error_.empty()) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (buffer_ == nullptr && size < kSinkBufferBytes) {
        // Without a buffer (out of memory) every write goes straight through.
        buffer_ = static_cast<uint8_t*>(std::malloc(kSinkBufferBytes));
        if (buffer_ == nullptr) return WriteOut(bytes, size);
    }
    if (used_ + size <= kSinkBufferBytes && buffer_ != nullptr) {
        std::memcpy(buffer_ + used_, bytes, size);
        used_ += size;
        return true;
    }
    if (!Flush()) return false;
    if (size >= kSinkBufferBytes / 2 || buffer_ == nullptr) return WriteOut(bytes, size);
    std::memcpy(buffer_, bytes, size);
    used_ = size;
    return true;
}

bool FileSink::Flush() {
    if (!error_.empty()) return false;
    const size_t used = used_;
    used_ = 0;
    return used == 0 || WriteOut(buffer_, used);
}

}  // namespace image_io
