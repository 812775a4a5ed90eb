#include "file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace filterhost {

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

// The temporary file being written, for the signal handler: a fixed buffer
// and a flag, since a handler may touch nothing else.
char gTemporaryPath[PATH_MAX];
volatile sig_atomic_t gTemporaryActive = 0;

void RemoveTemporaryAndDie(int signal) {
    if (gTemporaryActive) unlink(gTemporaryPath);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void TrackTemporary(const std::string& path) {
    if (path.size() >= sizeof gTemporaryPath) return;
    gTemporaryActive = 0;
    std::memcpy(gTemporaryPath, path.c_str(), path.size() + 1);
    gTemporaryActive = 1;
}

mode_t ModeForNewFile() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

void RemoveTemporaryFilesOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, RemoveTemporaryAndDie);
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& bytes, std::string& error) {
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        error = SystemError();
        return false;
    }
    struct stat info;
    if (fstat(file.get(), &info) != 0) {
        error = SystemError();
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? "is a directory" : "not a regular file";
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > maxBytes) {
        error = "file too large (" + std::to_string(size) + " bytes, the limit is " + std::to_string(maxBytes) + ")";
        return false;
    }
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

namespace {

bool WriteFileAtomicallyOrThrow(const std::string& path, const void* data, size_t size, std::string& error) {
    struct stat existing;
    const bool exists = stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        error = "is a directory";
        return false;
    }
    // Beside the target, so that the rename stays within one file system.
    std::string temporary = DirectoryOf(path) + "/." + BaseName(path) + ".tmp-XXXXXX";
    FileDescriptor file(mkostemp(&temporary[0], O_CLOEXEC));
    if (file.get() < 0) {
        error = "cannot create a temporary file in " + DirectoryOf(path) + ": " + SystemError();
        return false;
    }
    TrackTemporary(temporary);
    const mode_t mode = exists ? static_cast<mode_t>(existing.st_mode & 07777) : ModeForNewFile();
    bool ok = fchmod(file.get(), mode) == 0 && WriteAll(file.get(), static_cast<const uint8_t*>(data), size) &&
              fsync(file.get()) == 0;
    if (!ok) error = "cannot write: " + SystemError();
    if (close(file.release()) != 0 && ok) {
        ok = false;
        error = "cannot write: " + SystemError();
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = "cannot replace the file: " + SystemError();
    }
    if (!ok) unlink(temporary.c_str());
    gTemporaryActive = 0;
    return ok;
}

}  // namespace

// Out of memory while building the temporary file's name or a message: the
// temporary file, if there is one, goes, and the caller gets an error. "out
// of memory" fits std::string's inline buffer, so setting it allocates nothing.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string& error) {
    try {
        return WriteFileAtomicallyOrThrow(path, data, size, error);
    } catch (const std::bad_alloc&) {
        if (gTemporaryActive) unlink(gTemporaryPath);
        gTemporaryActive = 0;
        error = "out of memory";
        return false;
    }
}

}  // namespace filterhost
