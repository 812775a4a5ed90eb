/*
 * Reads an image from standard input into memory, finds its format from the bytes and decodes it,
 * or encodes an image through a buffering sink to standard output. Input is capped by a bound
 * derived from the image limits, so an endless pipe is refused instead of filling memory. Both
 * directions report failure by returning false with a message in the diagnostics, running out of
 * memory included.
 */
#include "standard_streams.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "file_io.h"
#include "format_registry.h"
#include "image_io.h"

namespace image_io {

namespace {

// No supported file is much larger than 8 bytes per pixel plus its
// metadata (the same bound as for files on disk).
uint64_t MaxInputBytes(const ImageLimits& limits) {
    // A very large pixel limit is replaced by half the 64-bit range, so that the product cannot
    // overflow. A limit of 1,000,000 pixels with no metadata allowed gives 8,000,000 + 1,048,576
    // bytes.
    const uint64_t perPixel =
        limits.maxPixels > (UINT64_MAX >> 4) ? UINT64_MAX >> 1 : limits.maxPixels * 8;
    return perPixel + 4 * uint64_t{limits.maxMetadataBytes} + (uint64_t{1} << 20);
}

bool ReadAll(int fd, uint64_t maxBytes, std::vector<uint8_t>& bytes, std::string& error) {
    size_t used = 0;
    bytes.resize(size_t{1} << 16);
    while (true) {
        // Growth must come before the read: with a full buffer it would ask for 0 bytes, and the 0
        // returned would pass for the end of input.
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t got = read(fd, bytes.data() + used, bytes.size() - used);
        // A signal that interrupts the read is no error; the same read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        used += static_cast<size_t>(got);
        if (used > maxBytes) {
            error = "input larger than any image within the limits (" + std::to_string(maxBytes) +
                    " bytes)";
            return false;
        }
    }
    // Cuts off the unused tail, so that the size seen by detection and decoding is that of the
    // real input.
    bytes.resize(used);
    return true;
}

}  // namespace

bool LoadImageFromStandardInput(const ImageLimits& limits, Image& image, Diagnostics& diagnostics) {
    try {
        std::vector<uint8_t> bytes;
        if (!ReadAll(STDIN_FILENO, MaxInputBytes(limits), bytes, diagnostics.error)) return false;
        const std::optional<ImageFormat> format = DetectFormat(bytes.data(), bytes.size());
        if (!format) {
            diagnostics.error = "unsupported image format: found " +
                                DescribeSignature(bytes.data(), bytes.size()) + " (" +
                                ListedFormats() + " are supported)";
            return false;
        }
        if (!DecodeImage(bytes.data(), bytes.size(), *format, limits, image, diagnostics)) {
            diagnostics.error = std::string(FormatName(*format)) + ": " + diagnostics.error;
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

bool SaveImageToStandardOutput(ImageFormat format, const EncodeOptions& options, const Image& image,
                               Diagnostics& diagnostics) {
    try {
        FileSink sink(STDOUT_FILENO);
        // Flush runs only after a successful encode, and its result counts, since the last bytes
        // may fail to be written only there.
        if (!EncodeImage(image, format, options, sink, diagnostics) || !sink.Flush()) {
            // The sink's own message replaces the encoder's general "write failed"; when the sink
            // has none, the encoder's stays.
            if (!sink.error().empty()) diagnostics.error = sink.error();
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
