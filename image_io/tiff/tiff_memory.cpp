// Client procedures that let libtiff read and write memory.
#include "tiff_memory.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace image_io {

namespace {

// Lets libtiff treat a TiffMemory as its file: the struct's address is the handle, and the
// callbacks that need it cast it back here. readData picks the direction: when set, writes are
// refused and seeks stop at size; when null, writes grow the buffer. Reading, writing and seeking
// share one position. OpenTiffMemory installs the callbacks, which may use the TiffMemory and
// TiffMessages until TIFFClose, so both must outlive the handle.
TiffMemory& MemoryOf(thandle_t handle) { return *static_cast<TiffMemory*>(handle); }

tmsize_t ReadMemory(thandle_t handle, void* out, tmsize_t length) {
    TiffMemory& memory = MemoryOf(handle);
    if (length <= 0 || memory.position >= memory.size) return 0;
    size_t count = static_cast<size_t>(length);
    // A read near the end is cut short: size 100, position 90 and length 20 give 10 bytes.
    if (count > memory.size - memory.position) count = memory.size - memory.position;
    const uint8_t* from = memory.readData != nullptr ? memory.readData : memory.written.data();
    std::memcpy(out, from + memory.position, count);
    memory.position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t WriteMemory(thandle_t handle, void* in, tmsize_t length) {
    TiffMemory& memory = MemoryOf(handle);
    if (memory.readData != nullptr || length < 0) return -1;
    const size_t count = static_cast<size_t>(length);
    try {
        // After a seek past the end, resize fills the gap with zeros: 8 bytes held, position 20
        // and 4 bytes in give 24, with 8 to 19 zero.
        if (memory.position + count > memory.written.size())
            memory.written.resize(memory.position + count);
    } catch (const std::bad_alloc&) {
        // An exception must not pass through libtiff's C frames, so it becomes a failed write.
        return -1;
    }
    std::memcpy(memory.written.data() + memory.position, in, count);
    memory.position += count;
    if (memory.position > memory.size) memory.size = memory.position;
    return length;
}

toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
    TiffMemory& memory = MemoryOf(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = memory.position;
    if (whence == SEEK_END) base = memory.size;
    // offset is unsigned, so a sum that overflows wraps round to below base and is refused.
    const uint64_t target = base + offset;
    // Reading cannot go past the end; writing may leave a gap libtiff fills later.
    if (target < base || target > (memory.readData != nullptr ? memory.size : SIZE_MAX / 2))
        return static_cast<toff_t>(-1);
    memory.position = static_cast<size_t>(target);
    return target;
}

// The caller owns the buffer and reads it after TIFFClose, so nothing is freed here.
int CloseMemory(thandle_t) { return 0; }

toff_t SizeOfMemory(thandle_t handle) { return MemoryOf(handle).size; }

int MapMemory(thandle_t handle, void** base, toff_t* size) {
    TiffMemory& memory = MemoryOf(handle);
    // Zero makes libtiff fall back to the read and seek callbacks; a buffer being written can move
    // as it grows.
    if (memory.readData == nullptr) return 0;
    *base = const_cast<uint8_t*>(memory.readData);  // libtiff only reads a mapped file
    *size = memory.size;
    return 1;
}

void UnmapMemory(thandle_t, void*, toff_t) {}

// Copies `text` into `out` (`size` bytes) with runs of white space, line
// breaks included, made one space.
void CopyOneLine(const char* text, char* out, size_t size) {
    size_t used = 0;
    for (; *text != '\0' && used + 1 < size; ++text) {
        const bool space = *text == '\n' || *text == '\r' || *text == '\t' || *text == ' ';
        // Drops leading blanks and all but the first of a run, so " a\r\n b" becomes "a b".
        if (space && (used == 0 || out[used - 1] == ' ')) continue;
        out[used++] = space ? ' ' : *text;
    }
    while (used > 0 && out[used - 1] == ' ') --used;
    out[used] = '\0';
}

// libtiff hands over a printf format of its own with its arguments.
__attribute__((format(printf, 4, 0))) int OnError(TIFF*, void* user, const char*,
                                                  const char* format, va_list arguments) {
    TiffMessages& messages = *static_cast<TiffMessages*>(user);
    if (!messages.HasError()) {
        char text[sizeof messages.error];
        std::vsnprintf(text, sizeof text, format, arguments);
        CopyOneLine(text, messages.error, sizeof messages.error);
    }
    return 1;  // handled: libtiff's global handler stays silent
}

// Warnings concern tags libtiff does not know or repairs; the picture is fine.
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

std::string OneLine(const std::string& text) {
    // Collapsing never lengthens the text, so its size plus the terminator is enough.
    std::vector<char> line(text.size() + 1);
    CopyOneLine(text.c_str(), line.data(), line.size());
    return line.data();
}

TIFF* OpenTiffMemory(TiffMemory& memory, const char* mode, size_t maxAllocation,
                     TiffMessages& messages) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        // No handler is installed yet, so the message is written directly.
        std::snprintf(messages.error, sizeof messages.error, "out of memory");
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &messages);
    if (maxAllocation > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(maxAllocation));
    TIFF* tif = TIFFClientOpenExt("image", mode, &memory, ReadMemory, WriteMemory, SeekMemory,
                                  CloseMemory, SizeOfMemory, MapMemory, UnmapMemory, options);
    // Freed on failure too; an open handle keeps its own copy of the settings.
    TIFFOpenOptionsFree(options);
    return tif;
}

}  // namespace image_io
