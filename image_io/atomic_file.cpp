// AtomicFile: a new file that replaces its target only when complete.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "file_io.h"
#include "temporary_files.h"

namespace image_io {

namespace {

std::string SystemError() { return std::strerror(errno); }

std::string CannotWriteInto(const std::string& directory) {
    return "cannot write into " + directory + ": " + SystemError();
}

// The file system cannot make files without a name there (or the kernel
// does not know O_TMPFILE, which it then takes for O_DIRECTORY).
bool NoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOTSUP;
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

AtomicFile::~AtomicFile() { Discard(); }

const std::string& AtomicFile::WriteError() const {
    static const std::string kNone;
    return sink_ != nullptr ? sink_->error() : kNone;
}

void AtomicFile::Discard() {
    delete sink_;
    sink_ = nullptr;
    if (fd_ < 0) return;
    // The name goes while the lock is held: closed first, the name could
    // already be another writer's new file.
    if (!temporary_.empty()) unlink(temporary_.c_str());
    close(fd_);
    fd_ = -1;
    temporary_.clear();
    UntrackTemporary(temporarySlot_);
}

bool AtomicFile::Create(const std::string& path, std::string& error) {
    Discard();
    target_ = path;
    direct_ = unnamed_ = false;
    struct stat existing;
    bool exists = lstat(path.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) {
        error =
            errno == ELOOP ? "too many levels of symbolic links" : "cannot write: " + SystemError();
        return false;
    }
    if (exists && S_ISLNK(existing.st_mode)) {
        if (stat(path.c_str(), &existing) != 0) {
            error = errno == ENOENT  ? "not writing through dangling symlink"
                    : errno == ELOOP ? "too many levels of symbolic links"
                                     : "cannot write: " + SystemError();
            return false;
        }
        // Replace the file the link points to, and keep the link.
        char resolved[PATH_MAX];
        if (S_ISREG(existing.st_mode) && realpath(path.c_str(), resolved) != nullptr)
            target_ = resolved;
    }
    if (exists && S_ISDIR(existing.st_mode)) {
        error = "is a directory";
        return false;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or FIFO takes the bytes as they come, as cp writes it.
        fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            error = "cannot write: " + SystemError();
            return false;
        }
        direct_ = true;
        sink_ = new FileSink(fd_);
        return true;
    }
    return CreateReplacement(exists, existing, error);
}

bool AtomicFile::CreateReplacement(bool replacing, const struct stat& existing,
                                   std::string& error) {
    replacing_ = replacing;
    const std::string directory = DirectoryOf(target_);
    // The temporary names add at most 8 bytes to the target's; a target name
    // near the system's limit gets shortened ones.
    std::string base = BaseName(target_);
    const long nameMax = pathconf(directory.c_str(), _PC_NAME_MAX);
    const size_t limit = nameMax > 8 ? static_cast<size_t>(nameMax) - 8 : 247;
    if (base.size() > limit) base.resize(limit);
    prefix_ = directory + "/." + base + ".tmp-";
    RemoveStaleTemporaries(prefix_);
    int fd = -1;
    if (UnnamedFilesUsable()) {
        fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 && !NoUnnamedFiles(errno)) {
            error = CannotWriteInto(directory);
            return false;
        }
        // Locked as a named temporary file is, for the moment it has a name.
        if (fd >= 0) flock(fd, LOCK_EX);
        unnamed_ = fd >= 0;
    }
    if (fd < 0) {
        fd = CreateTemporary(prefix_, temporary_);
        if (fd < 0) {
            error = errno == EEXIST ? "cannot write: too many writes of this file at once"
                                    : CannotWriteInto(directory);
            return false;
        }
        temporarySlot_ = TrackTemporary(temporary_);
    }
    fd_ = fd;
    finalMode_ = replacing ? existing.st_mode & 07777 : ModeForNewFile();
    owner_ = existing.st_uid;
    group_ = existing.st_gid;
    sink_ = new FileSink(fd_);
    return true;
}

// Puts the complete file under the target's name.
bool AtomicFile::Publish(std::string& error) {
    if (unnamed_) {
        // A new target is linked in directly; one that exists (or came to
        // exist meanwhile) is replaced through a temporary name.
        if (!replacing_ && LinkUnnamed(fd_, target_)) return true;
        if (!replacing_ && errno != EEXIST) {
            error = "cannot write: " + SystemError();
            return false;
        }
        if (!LinkUnnamedAsTemporary(fd_, prefix_, temporary_)) {
            error = "cannot write: " + SystemError();
            return false;
        }
        temporarySlot_ = TrackTemporary(temporary_);
    }
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = "cannot replace the file: " + SystemError();
        return false;
    }
    UntrackTemporary(temporarySlot_);
    temporary_.clear();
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
    if (!direct_) {
        // The mode last: a write by a process without CAP_FSETID clears
        // set-id bits. The owner before it: changing it clears them too.
        if (replacing_ && geteuid() == 0 && fchown(fd_, owner_, group_) != 0) {
            // Keeping the owner is a courtesy; the content is what matters.
        }
        if (fchmod(fd_, finalMode_) != 0) {
            error = "cannot write: " + SystemError();
            Discard();
            return false;
        }
        // fsync before the file takes its name: without it a crash can leave
        // the name on an empty or partial file.
        if (fsync(fd_) != 0) {
            error = "cannot write: " + SystemError();
            Discard();
            return false;
        }
        if (!HoldSignalsForReport()) {
            error = "interrupted by a signal";
            Discard();
            return false;
        }
        if (!Publish(error)) {
            Discard();
            return false;
        }
    }
    delete sink_;
    sink_ = nullptr;
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && direct_) {
        error = "cannot write: " + SystemError();
        return false;
    }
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

// Out of memory while building a temporary file's name or a message: the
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
