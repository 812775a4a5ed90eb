#include "temporary_files.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "file_io.h"

namespace image_io {

namespace {

// Names per output: as many writers of one output at once on a file system
// without unnamed files (elsewhere a name is needed only for the moment
// between link and rename).
constexpr int kNamesPerOutput = 16;
// A retry when another writer, sweeping, removed the file just made.
constexpr int kAttemptsPerName = 3;

bool SameFile(int fd, const std::string& path) {
    struct stat opened, named;
    return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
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
std::atomic<bool> gUnnamedAllowed{true};

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Threads between a commit and its report, and whether a signal is ending
// the process (after which no commit starts).
std::atomic<int> gHolders{0};
std::atomic<bool> gDying{false};
thread_local int tArmed = 0;
thread_local bool tHolding = false;
thread_local sigset_t tSavedMask;

// Long enough for any report; bounded, so that a report stuck on a lock the
// interrupted thread holds cannot keep the process from ending.
constexpr int kMaxWaitMilliseconds = 5000;

void RemoveTemporaryAndDie(int signal) {
    gDying.store(true);
    const struct timespec millisecond = {0, 1000000};
    for (int waited = 0; gHolders.load() > 0 && waited < kMaxWaitMilliseconds; ++waited)
        nanosleep(&millisecond, nullptr);
    if (void (*beforeDying)() = gBeforeDying.load()) beforeDying();
    RemoveTemporaryFilesNow();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void ReleaseHold() {
    tHolding = false;
    gHolders.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &tSavedMask, nullptr);
}

}  // namespace

void RemoveStaleTemporaries(const std::string& prefix) {
    for (int i = 0; i < kNamesPerOutput; ++i) {
        const std::string name = prefix + std::to_string(i);
        struct stat info;
        if (lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
            fd = open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // Locked: the unlink cannot remove a file some writer has just
        // made under the name, which it checks after taking its own lock.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, name)) unlink(name.c_str());
        close(fd);
    }
}

int CreateTemporary(const std::string& prefix, std::string& name) {
    for (int i = 0; i < kNamesPerOutput; ++i) {
        const std::string candidate = prefix + std::to_string(i);
        for (int attempt = 0; attempt < kAttemptsPerName; ++attempt) {
            const int fd =
                open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST) break;
            if (fd < 0) return -1;
            if (flock(fd, LOCK_EX) == 0 && SameFile(fd, candidate)) {
                name = candidate;
                return fd;
            }
            close(fd);  // swept away before the lock: make it again
        }
    }
    errno = EEXIST;
    return -1;
}

bool UnnamedFilesUsable() {
    if (!gUnnamedAllowed.load()) return false;
    // Linking goes through /proc/self/fd; without it only root may link a
    // descriptor directly.
    static const bool usable = access("/proc/self/fd", X_OK) == 0 || geteuid() == 0;
    return usable;
}

bool LinkUnnamed(int fd, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT || access("/proc/self/fd", X_OK) == 0) return false;
    return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

bool LinkUnnamedAsTemporary(int fd, const std::string& prefix, std::string& name) {
    for (int i = 0; i < kNamesPerOutput; ++i) {
        const std::string candidate = prefix + std::to_string(i);
        if (LinkUnnamed(fd, candidate)) {
            name = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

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

bool HoldSignalsForReport() {
    if (tArmed == 0 || tHolding) return true;
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kTerminatingSignals) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &tSavedMask);
    // Both sides sequentially consistent: either the handler sees this
    // holder and waits, or this thread sees the handler and backs out.
    gHolders.fetch_add(1);
    tHolding = true;
    if (!gDying.load()) return true;
    ReleaseHold();
    return false;
}

SignalsWaitForReport::SignalsWaitForReport() { ++tArmed; }

SignalsWaitForReport::~SignalsWaitForReport() {
    if (--tArmed == 0 && tHolding) ReleaseHold();
}

void RemoveTemporaryFilesOnSignals() {
    for (int signal : kTerminatingSignals) ::signal(signal, RemoveTemporaryAndDie);
}

void SetBeforeDyingOnSignal(void (*beforeDying)()) { gBeforeDying.store(beforeDying); }

void RemoveTemporaryFilesNow() {
    for (int i = 0; i < kTemporarySlots; ++i)
        if (gTemporaryState[i].load() == 2) unlink(gTemporaryPaths[i]);
}

void SetUnnamedTemporaries(bool allowed) { gUnnamedAllowed.store(allowed); }

}  // namespace image_io
