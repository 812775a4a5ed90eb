// QOI reader: the operation stream decoded straight into the image's rows.
// A stream that ends before the last pixel is refused (the format's own
// header-only reference fills the rest silently); a file too small for the
// size it declares is refused before any pixel memory is taken.
#include <cstring>
#include <new>
#include <string>

#include "image_io.h"
#include "qoi_layout.h"

namespace image_io {

namespace {

using qoi::Pixel;

// Each byte is widened to 32 unsigned bits before its shift, because a plain uint8_t would become
// a signed int and 0x80 << 24 does not fit one. Bytes 00 00 01 02 give 258.
uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool ReadQoi(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
             Diagnostics& diagnostics) {
    std::string& error = diagnostics.error;
    // Comes before any read of data, since the signature, sizes, channels and colour space below
    // lie in these 14 bytes.
    if (size < qoi::kHeaderSize) {
        error = "file is truncated (QOI header is 14 bytes)";
        return false;
    }
    if (std::memcmp(data, "qoif", 4) != 0) {
        error = "not a QOI file (no \"qoif\" signature)";
        return false;
    }
    const uint32_t width = BigEndian32(data + 4), height = BigEndian32(data + 8);
    const uint8_t channels = data[12], colourSpace = data[13];
    if (channels != 3 && channels != 4) {
        error = "invalid QOI header: " + std::to_string(channels) + " channels (3 or 4)";
        return false;
    }
    if (colourSpace > 1) {
        error = "invalid QOI header: colour space " + std::to_string(colourSpace) + " (0 or 1)";
        return false;
    }
    error = CheckDimensions(width, height, limits);
    if (!error.empty()) return false;
    // One byte runs at most 62 pixels, so a stream shorter than that cannot
    // be whole.
    const uint64_t pixels = uint64_t{width} * height;
    // The division rounds up: 100 pixels need at least 2 operation bytes, so 14 + 2 + 8 = 24 bytes
    // in all. The sum is 64-bit, as is the pixel count.
    const uint64_t least = qoi::kHeaderSize + (pixels + qoi::kLongestRun - 1) / qoi::kLongestRun +
                           sizeof qoi::kEndMarker;
    error = CheckFileHolds(size, least, width, height, "a QOI byte runs at most 62 pixels");
    if (!error.empty()) return false;
    if (!image.Allocate(width, height)) {
        error = "out of memory";
        return false;
    }
    const bool alpha = channels == 4;
    // Sized only for four channels; with three, the alpha plane stays empty.
    if (alpha) image.alpha.resize(size_t{width} * height);

    Pixel table[64];
    // A default Pixel has a = 255, so without this loop an index to a slot not yet written would
    // give opaque black instead of transparent black.
    for (Pixel& entry : table) entry.a = 0;  // the table starts all zero
    Pixel px;
    // Cannot wrap, as size is at least 14 here and the marker takes 8.
    const size_t end = size - sizeof qoi::kEndMarker;  // operations stop before the marker
    size_t at = qoi::kHeaderSize;
    // Declared outside the row loop because a run may go on into the next row.
    uint32_t run = 0;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = image.Row(y);
        uint8_t* a = alpha ? image.AlphaRow(y) : nullptr;
        for (uint32_t x = 0; x < width; ++x, out += 3) {
            // Inside a run no byte is read and px stays as it is, so the table needs no update
            // either.
            if (run > 0) {
                --run;
            } else {
                if (at >= end) {
                    error = "file is truncated (QOI data ends at pixel " +
                            std::to_string(uint64_t{y} * width + x) + " of " +
                            std::to_string(pixels) + ")";
                    return false;
                }
                const uint8_t op = data[at++];
                // The two full-byte codes are tested first: 0xfe and 0xff have the same top two
                // bits as a run and would otherwise be taken for runs of 63 and 64 pixels.
                if (op == qoi::kOpRgb || op == qoi::kOpRgba) {
                    const size_t length = op == qoi::kOpRgb ? 3 : 4;
                    // at is at most end here, so the subtraction cannot wrap, and the test keeps
                    // the reads below out of the end marker.
                    if (end - at < length) {
                        error = "file is truncated (QOI data ends inside a pixel)";
                        return false;
                    }
                    px.r = data[at];
                    px.g = data[at + 1];
                    px.b = data[at + 2];
                    // The three-channel operation leaves alpha as the previous pixel had it.
                    if (op == qoi::kOpRgba) px.a = data[at + 3];
                    at += length;
                } else if ((op & qoi::kTwoBitMask) == qoi::kOpIndex) {
                    // The top two bits are 0, so op itself is the slot, 0 to 63.
                    px = table[op];
                } else if ((op & qoi::kTwoBitMask) == qoi::kOpDiff) {
                    // The cast wraps modulo 256, as the format wants: red 0 with bits 00 becomes 0
                    // - 2, stored as 254.
                    px.r = static_cast<uint8_t>(px.r + ((op >> 4) & 3) - 2);
                    px.g = static_cast<uint8_t>(px.g + ((op >> 2) & 3) - 2);
                    px.b = static_cast<uint8_t>(px.b + (op & 3) - 2);
                } else if ((op & qoi::kTwoBitMask) == qoi::kOpLuma) {
                    if (at >= end) {
                        error = "file is truncated (QOI data ends inside a pixel)";
                        return false;
                    }
                    const uint8_t second = data[at++];
                    // Red and blue are coded relative to the green change. Bytes 0xa5 0x96 give
                    // green 37 - 32 = +5, red 5 - 8 + 9 = +6 and blue 5 - 8 + 6 = +3.
                    const int green = (op & 0x3f) - 32;
                    px.r = static_cast<uint8_t>(px.r + green - 8 + ((second >> 4) & 0x0f));
                    px.g = static_cast<uint8_t>(px.g + green);
                    px.b = static_cast<uint8_t>(px.b + green - 8 + (second & 0x0f));
                } else {
                    // 0xc5 leaves run at 5, so six pixels come out: this one now and five through
                    // the branch above.
                    run = op & 0x3fu;  // this pixel and `run` more
                }
                // Done after every operation, runs and indexes included, with the slot computed
                // from the finished pixel. A stream that opens with a run thus puts opaque black
                // into slot 53 (255 * 11 % 64).
                table[qoi::TableSlot(px)] = px;
            }
            out[0] = px.b;
            out[1] = px.g;
            out[2] = px.r;
            if (a) a[x] = px.a;
        }
    }
    // All pixels are decoded by now, so a run reaching past the last one, spare bytes or a
    // different marker bring only a notice.
    if (run > 0 || at != end ||
        std::memcmp(data + end, qoi::kEndMarker, sizeof qoi::kEndMarker) != 0)
        diagnostics.notices.push_back("QOI data does not end with its end marker (ignored)");
    if (colourSpace == 1)
        diagnostics.notices.push_back(
            "QOI samples marked linear are filtered as they are; the output does not say linear");
    return true;
}

}  // namespace

bool DecodeQoi(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics) {
    // Starts from an empty image so that nothing from an earlier use, such as an alpha plane,
    // survives into this one.
    image = Image();
    // A null pointer then fails the header size test before anything is read through it.
    if (data == nullptr) size = 0;
    try {
        return ReadQoi(data, size, limits, image, diagnostics);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
