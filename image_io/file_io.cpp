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

// The temporary files being written (several when images are written on
// several threads), for the signal handler: fixed buffers and lock-free
// flags, since a handler may touch nothing else. A slot is free (0), being
// filled (1) or holds a path to remove (2).
constexpr int kTemporarySlots = 256;
char gTemporaryPaths[kTemporarySlots][PATH_MAX];
std::atomic<int> gTemporaryState[kTemporarySlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free flags");

std::atomic<void (*)()> gBeforeDying{nullptr};

void RemoveTemporaryAndDie(int signal) {
    if (void (*beforeDying)() = gBeforeDying.load()) beforeDying();
    for (int i = 0; i < kTemporarySlots; ++i)
        if (gTemporaryState[i].load() == 2) unlink(gTemporaryPaths[i]);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// The slot now holding `path`, or -1 when none is free (the file is then
// not removed on a signal, but written as usual).
int TrackTemporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kTemporarySlots; ++i) {
        int expected = 0;
        if (!gTemporaryState[i].compare_exchange_strong(expected, 1)) continue;
        std::memcpy(gTemporaryPaths[i], path.c_str(), path.size() + 1);
        gTemporaryState[i].store(2);
        return i;
    }
    return -1;
}

void UntrackTemporary(int& slot) {
    if (slot >= 0) gTemporaryState[slot].store(0);
    slot = -1;
}

// The umask without changing it, where the kernel tells it (Linux 4.7 on).
bool ReadUmask(mode_t& mask) {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return false;
    char line[256];
    bool found = false;
    unsigned value = 0;
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
        found = std::sscanf(line, "Umask: %o", &value) == 1;
    std::fclose(status);
    mask = static_cast<mode_t>(value & 0777);
    return found;
}

// umask() only tells the mask by setting one: two threads doing that at
// once can leave the process with a mask of 0 (and world-writable files),
// so those that must ask it that way take turns.
mode_t ModeForNewFile() {
    mode_t mask = 0;
    if (!ReadUmask(mask)) {
        static std::mutex turns;
        const std::lock_guard<std::mutex> lock(turns);
        mask = umask(0);
        umask(mask);
    }
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

void RemoveTemporaryFilesOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, RemoveTemporaryAndDie);
}

void SetBeforeDyingOnSignal(void (*beforeDying)()) { gBeforeDying.store(beforeDying); }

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

AtomicFile::~AtomicFile() { Discard(); }

const std::string& AtomicFile::WriteError() const {
    static const std::string kNone;
    return sink_ != nullptr ? sink_->error() : kNone;
}

void AtomicFile::Discard() {
    delete sink_;
    sink_ = nullptr;
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
        unlink(temporary_.c_str());
        UntrackTemporary(temporarySlot_);
    }
}

bool AtomicFile::Create(const std::string& path, std::string& error) {
    Discard();
    target_ = path;
    struct stat existing;
    if (lstat(path.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
        // Replace the file the link points to, and keep the link.
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr) target_ = resolved;
    }
    const bool exists = stat(target_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        error = "is a directory";
        return false;
    }
    // Beside the target, so that the rename stays within one file system.
    // The temporary name adds 12 bytes to the target's; a target name near
    // the system's limit gets a shortened one.
    std::string base = BaseName(target_);
    const long nameMax = pathconf(DirectoryOf(target_).c_str(), _PC_NAME_MAX);
    const size_t limit = nameMax > 12 ? static_cast<size_t>(nameMax) - 12 : 243;
    if (base.size() > limit) base.resize(limit);
    temporary_ = DirectoryOf(target_) + "/." + base + ".tmp-XXXXXX";
    const int fd = mkostemp(&temporary_[0], O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a temporary file in " + DirectoryOf(target_) + ": " + SystemError();
        return false;
    }
    fd_ = fd;
    temporarySlot_ = TrackTemporary(temporary_);
    const mode_t mode = exists ? static_cast<mode_t>(existing.st_mode & 07777) : ModeForNewFile();
    // Owner first: changing it may clear set-id bits that fchmod then restores.
    if (exists && geteuid() == 0 && fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
        // Keeping the owner is a courtesy; the content is what matters.
    }
    if (fchmod(fd_, mode) != 0) {
        error = "cannot write: " + SystemError();
        Discard();
        return false;
    }
    sink_ = new FileSink(fd_);
    return true;
}

bool AtomicFile::Commit(std::string& error) {
    if (fd_ < 0 || sink_ == nullptr) {
        error = "no file to commit";
        return false;
    }
    if (!sink_->Flush()) {
        error = sink_->error();
        Discard();
        return false;
    }
    // fsync before rename: without it a crash can leave the new name on an
    // empty or partial file.
    if (fsync(fd_) != 0) {
        error = "cannot write: " + SystemError();
        Discard();
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        error = "cannot write: " + SystemError();
        unlink(temporary_.c_str());
        UntrackTemporary(temporarySlot_);
        return false;
    }
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = "cannot replace the file: " + SystemError();
        unlink(temporary_.c_str());
        UntrackTemporary(temporarySlot_);
        return false;
    }
    UntrackTemporary(temporarySlot_);
    delete sink_;
    sink_ = nullptr;
    return true;
}

namespace {

bool WriteFileAtomicallyOrThrow(const std::string& path, const void* data, size_t size,
                                std::string& error) {
    AtomicFile file;
    if (!file.Create(path, error)) return false;
    file.sink().Write(data, size);  // a failed write is reported by Commit
    return file.Commit(error);
}

}  // namespace

// Out of memory while building the temporary file's name or a message: the
// temporary file, if there is one, goes, and the caller gets an error. "out
// of memory" fits std::string's inline buffer, so setting it allocates nothing.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& error) {
    try {
        return WriteFileAtomicallyOrThrow(path, data, size, error);
    } catch (const std::bad_alloc&) {
        // The AtomicFile, unwound, has removed its temporary file.
        error = "out of memory";
        return false;
    }
}

}  // namespace image_io
