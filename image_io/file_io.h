// Whole-file reads, and writes that never leave a partial file behind.
#ifndef FILTERHOST_FILE_IO_H
#define FILTERHOST_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace filterhost {

// Reads a regular file of at most `maxBytes` bytes. On failure returns false
// with `error` saying what is wrong (without the file name).
bool ReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& bytes, std::string& error);

// Writes `size` bytes to a new temporary file beside `path`, flushes it to
// disk and renames it over `path`. Readers see either the old file or the
// complete new one; on failure the temporary file is removed and `path` is
// unchanged. An existing file keeps its permission bits; a new one gets
// 0666 less the umask. Writing over the file just read is safe.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string& error);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file of a write in
// progress before the process ends. Call once, early, from main.
void RemoveTemporaryFilesOnSignals();

// The directory part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);
// The last component of a path.
std::string BaseName(const std::string& path);

}  // namespace filterhost

#endif
