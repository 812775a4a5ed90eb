// What AtomicFile needs beside the file itself: the named temporary files
// (where a file system cannot make a file without a name), found again by
// the next write of the same output when a killed process left one, and
// removed by a terminating signal; and the window in which such a signal
// waits for a committed file to be reported.
#ifndef IMAGE_IO_TEMPORARY_FILES_H
#define IMAGE_IO_TEMPORARY_FILES_H

#include <string>

namespace image_io {

// A temporary file of the output whose name starts with `prefix`
// (".NAME.tmp-", beside it) is one of a few names: prefix + 0, 1, ... A
// writer holds an exclusive flock on its temporary file for as long as it
// may rename it; one that no process holds is stale.

// Removes the stale temporary files of the output with `prefix`.
void RemoveStaleTemporaries(const std::string& prefix);
// Creates a temporary file under a free name, locked, mode 0600: its descriptor (close-on-exec) and
// `name`, or -1 with errno set (EEXIST: every name is taken).
int CreateTemporary(const std::string& prefix, std::string& name);
// Gives the unnamed file `fd` (O_TMPFILE) the name `name`; false with errno
// set (EEXIST when the name is taken).
bool LinkUnnamed(int fd, const std::string& name);
// Links `fd` under a free temporary name (see CreateTemporary).
bool LinkUnnamedAsTemporary(int fd, const std::string& prefix, std::string& name);
// Whether files can be made without a name and linked in later.
bool UnnamedFilesUsable();

// The slot that makes a terminating signal remove `path`, or -1 when none
// is free (the file is then left behind, and removed by the next write).
int TrackTemporary(const std::string& path);
void UntrackTemporary(int& slot);

// Called just before a write becomes visible under its name. When the
// calling thread has a SignalsWaitForReport armed, blocks the terminating
// signals in it and makes a signal handled elsewhere wait until the report
// is made. False when such a signal is already ending the process: the
// write must then not be committed.
bool HoldSignalsForReport();

}  // namespace image_io

#endif
