// Files: inputs read through a memory map, outputs written as a new file
// that replaces the target only when complete.
#ifndef IMAGE_IO_FILE_IO_H
#define IMAGE_IO_FILE_IO_H

#include <cstddef>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "byte_sink.h"

namespace image_io {

// Opens `path` for reading as a regular file of at most `maxBytes` bytes:
// its descriptor (close-on-exec) and `size`, or -1 with `error` saying what
// is wrong (without the file name). What every reader of input files opens
// them with.
int OpenInputFile(const std::string& path, uint64_t maxBytes, uint64_t& size, std::string& error);

// Reads a regular file of at most `maxBytes` bytes. On failure returns false
// with `error` saying what is wrong (without the file name).
bool ReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& error);

// A regular file's bytes, mapped read-only (an empty file maps to nothing).
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // On failure returns false with `error` set (without the file name).
    bool Open(const std::string& path, uint64_t maxBytes, std::string& error);
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Writes to a file descriptor through a buffer; large writes go straight through.
class FileSink final : public ByteSink {
public:
    explicit FileSink(int fd) : fd_(fd) {}
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    bool Write(const void* data, size_t size) override;
    bool Flush();
    const std::string& error() const { return error_; }  // why a write failed

private:
    bool WriteOut(const uint8_t* data, size_t size);
    int fd_;
    uint8_t* buffer_ = nullptr;
    size_t used_ = 0;
    uint64_t written_ = 0, flushStarted_ = 0;  // bytes written; bytes handed to writeback
    std::string error_;
};

// A new file that takes the place of `path` only on Commit, flushed to disk
// first: readers see the old file or the complete new one, and a destroyed
// uncommitted file leaves the target as it was. The new file has no name
// until it is complete (O_TMPFILE, then linkat), so a killed process leaves
// nothing behind; where the file system cannot do that, it is written under
// a temporary name beside the target and renamed over it, and the next write
// of the same target removes such a file that a killed process left. A
// replaced file keeps its permission bits, set-id and sticky bits included
// (and, for root, owner and group); a new one gets 0666 less the umask.
//
// Targets are treated as cp treats them: a symbolic link to a regular file
// writes the file it points to and keeps the link; a device or FIFO (or a
// link to one) is written into as it is, with no temporary file and no
// rename; a dangling link and a loop of links are refused.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // On failure returns false with `error` set.
    bool Create(const std::string& path, std::string& error);
    ByteSink& sink() { return *sink_; }
    // Why a write to sink() failed; empty while none has.
    const std::string& WriteError() const;
    bool Commit(std::string& error);

private:
    bool CreateReplacement(bool replacing, const struct stat& existing, std::string& error);
    bool Publish(std::string& error);
    void Discard();
    std::string target_;
    std::string prefix_;     // of the temporary names beside the target
    std::string temporary_;  // the temporary name while the file has one
    int fd_ = -1;
    bool direct_ = false;     // a device or FIFO, written as it is
    bool unnamed_ = false;    // made with O_TMPFILE
    bool replacing_ = false;  // the target existed
    mode_t finalMode_ = 0;    // set at Commit, after the last write
    uid_t owner_ = 0;         // of a replaced target
    gid_t group_ = 0;
    int temporarySlot_ = -1;  // where the signal handler finds the temporary file
    FileSink* sink_ = nullptr;
};

// The whole of `size` bytes, atomically as AtomicFile does.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& error);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file of a write in
// progress before the process ends. Call once, early, from main.
void RemoveTemporaryFilesOnSignals();
// A function such a signal runs first (async-signal-safe, as a handler must
// be), or null for none; the tool prints lines it still holds with it.
void SetBeforeDyingOnSignal(void (*beforeDying)());
// Removes the named temporary files of the writes in progress, as such a
// signal does (async-signal-safe): for a process about to end otherwise.
void RemoveTemporaryFilesNow();

// While one lives on a thread, a terminating signal that arrives after that
// thread's write is committed (its file in place under its name) waits
// until the object goes: the caller reports the file in between, so that
// no file written goes unreported. Signals are blocked on the thread only
// from the commit on, not while the file is encoded.
class SignalsWaitForReport {
public:
    SignalsWaitForReport();
    ~SignalsWaitForReport();
    SignalsWaitForReport(const SignalsWaitForReport&) = delete;
    SignalsWaitForReport& operator=(const SignalsWaitForReport&) = delete;
};

// Whether AtomicFile may make files without a name (the default, where the
// file system can); off, it always uses the named temporary file. For tests
// of that path.
void SetUnnamedTemporaries(bool allowed);

// The directory part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);
// The last component of a path.
std::string BaseName(const std::string& path);

}  // namespace image_io

#endif
