// Netpbm reader: binary PBM (P4), PGM (P5), PPM (P6) and PAM (P7), the pipe
// formats of the JPEG command-line tools, and the plain-text PBM, PGM and PPM
// (P1 to P3). Samples of up to 16 bits are scaled to 8 by rounding; a bitmap
// is read as grey 0 and 255; header comments are kept.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "image_io.h"

namespace image_io {

namespace {

// A fixed set of six bytes, so the result does not depend on the locale, and bytes above 127 never
// count as space.
bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads the header tokens of P5/P6 one at a time, collecting "#" comments.
class HeaderReader {
public:
    // Serves P1 to P6; P7 has its own line-based reader. The reader keeps a pointer to the bytes
    // and a reference to the metadata, so both must outlive it.
    HeaderReader(const uint8_t* data, size_t size, Metadata& metadata)
        : data_(data), size_(size), metadata_(metadata) {}

    // The next decimal number, or false (error set) when there is none.
    bool Number(const char* what, uint32_t& value, std::string& error) {
        // Comments may stand before any header number, so they are skipped, and kept, here rather
        // than by the caller.
        SkipSpaceAndComments();
        if (at_ >= size_) {
            error = std::string("file is truncated (header ends before the ") + what + ")";
            return false;
        }
        if (data_[at_] < '0' || data_[at_] > '9') {
            error = std::string("invalid header: the ") + what + " is not a number";
            return false;
        }
        // Summed in 64 bits and checked after each digit: the value before a step is at most
        // UINT32_MAX, so times ten plus nine cannot overflow. Reading stops at the first non-digit
        // and leaves it unread; in "640x" the x is met by the next call.
        uint64_t number = 0;
        while (at_ < size_ && data_[at_] >= '0' && data_[at_] <= '9') {
            number = number * 10 + (data_[at_++] - '0');
            if (number > UINT32_MAX) {
                error = std::string("invalid header: the ") + what + " is too large";
                return false;
            }
        }
        value = static_cast<uint32_t>(number);
        return true;
    }

    // The next plain-text sample (P2, P3); P1's samples are single digits that
    // need no space between them.
    bool Sample(bool bit, uint32_t& value, std::string& error) {
        SkipSpaceAndComments();
        if (at_ >= size_) {
            error = "file is truncated (the plain-text samples end early)";
            return false;
        }
        if (bit) {
            if (data_[at_] != '0' && data_[at_] != '1') {
                error = "invalid PBM sample (0 or 1 expected)";
                return false;
            }
            // Takes one digit only, so "101" gives three samples over three calls.
            value = data_[at_++] == '1' ? 1 : 0;
            return true;
        }
        // Checked here although Number checks it too, so that a bad sample gets a message about
        // samples and not about the header. Number's own skipping then finds nothing left to skip.
        if (data_[at_] < '0' || data_[at_] > '9') {
            error = "invalid plain-text sample (not a number)";
            return false;
        }
        return Number("sample", value, error);
    }

    // After the last number exactly one white-space byte separates the header from the raster.
    bool EndOfHeader(std::string& error) {
        // No skipping here: the byte must directly follow the last digit, so a "#" in this place
        // is refused.
        if (at_ >= size_ || !IsSpace(data_[at_])) {
            error = at_ >= size_ ? "file is truncated (no pixels)"
                                 : "invalid header: no white space before the pixels";
            return false;
        }
        // Only one byte is consumed, because the next one may already be a pixel whose value
        // happens to equal a space (32) or a newline (10).
        ++at_;
        return true;
    }

    size_t Position() const { return at_; }
    void Seek(size_t at) { at_ = at; }

private:
    // Stops at the first byte that is neither white space nor part of a comment, or at the end of
    // the data; callers test for the end themselves. Since Sample calls it too, comments among
    // plain-text pixels are also collected.
    void SkipSpaceAndComments() {
        while (at_ < size_) {
            if (IsSpace(data_[at_])) {
                ++at_;
            } else if (data_[at_] == '#') {
                // The text runs up to the line end, which is left for the white-space branch to
                // consume on the next turn. One leading space is dropped, so "# made by hand" is
                // stored as "made by hand", and an empty comment is not stored.
                const size_t start = ++at_;
                while (at_ < size_ && data_[at_] != '\n' && data_[at_] != '\r') ++at_;
                std::string text(reinterpret_cast<const char*>(data_ + start), at_ - start);
                if (!text.empty() && text[0] == ' ') text.erase(0, 1);
                if (!text.empty()) metadata_.comments.push_back(text);
            } else {
                return;
            }
        }
    }

    const uint8_t* data_;
    size_t size_;
    // Starts behind the two signature bytes, which ReadPnm has checked to exist.
    size_t at_ = 2;
    Metadata& metadata_;
};

// The header in one form for all seven kinds: depth is the number of samples per pixel, alpha
// included, and maxval the sample value that stands for full intensity.
struct Layout {
    uint32_t width = 0, height = 0, depth = 0, maxval = 0;
    bool alpha = false;
};

// A PAM header: "KEY value" lines up to ENDHDR.
bool ReadPamHeader(const uint8_t* data, size_t size, Layout& layout, size_t& rasterStart,
                   Metadata& metadata, std::string& error) {
    size_t at = 2;
    std::string tupleType;
    // Marks which of the four required keys were seen, in the order of kKeys. A repeated key is
    // accepted and its last value counts.
    bool have[4] = {false, false, false, false};
    while (true) {
        if (at >= size) {
            error = "file is truncated (PAM header without ENDHDR)";
            return false;
        }
        size_t end = at;
        while (end < size && data[end] != '\n') ++end;
        // A line counts only with its newline, so an ENDHDR at the very end of the data without
        // one is reported as truncated.
        if (end >= size) {
            error = "file is truncated (PAM header without ENDHDR)";
            return false;
        }
        std::string line(reinterpret_cast<const char*>(data + at), end - at);
        // Moved past the newline before the line is parsed, so that on ENDHDR it already points at
        // the first pixel byte. It is at most size, which the caller's subtraction relies on.
        at = end + 1;
        while (!line.empty() && IsSpace(static_cast<uint8_t>(line.back()))) line.pop_back();
        size_t start = 0;
        while (start < line.size() && IsSpace(static_cast<uint8_t>(line[start]))) ++start;
        line.erase(0, start);
        if (line.empty()) continue;
        if (line[0] == '#') {
            std::string text = line.substr(1);
            if (!text.empty() && text[0] == ' ') text.erase(0, 1);
            if (!text.empty()) metadata.comments.push_back(text);
            continue;
        }
        // Without a blank the whole line is the key and the value is empty. "WIDTH   640" gives
        // "WIDTH" and, once the extra blanks are erased, "640".
        const size_t space = line.find_first_of(" \t");
        const std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        value.erase(0, value.find_first_not_of(" \t") == std::string::npos
                           ? value.size()
                           : value.find_first_not_of(" \t"));
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") {
            tupleType = value;
            continue;
        }
        static const char* const kKeys[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
        uint32_t* const fields[] = {&layout.width, &layout.height, &layout.depth, &layout.maxval};
        bool known = false;
        for (int i = 0; i < 4; ++i) {
            if (key != kKeys[i]) continue;
            known = true;
            uint64_t number = 0;
            bool digits = !value.empty();
            for (char c : value) {
                // The limit is tested before multiplying, so the 64-bit number cannot wrap however
                // many digits follow. The test after the loop catches a last digit that passes the
                // limit.
                if (c < '0' || c > '9' || number > UINT32_MAX) {
                    digits = false;
                    break;
                }
                number = number * 10 + static_cast<uint64_t>(c - '0');
            }
            if (!digits || number > UINT32_MAX) {
                error = "invalid PAM header: " + key + " is not a number";
                return false;
            }
            *fields[i] = static_cast<uint32_t>(number);
            have[i] = true;
        }
        if (!known) {
            error = "invalid PAM header line '" + line.substr(0, 40) + "'";
            return false;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (!have[i]) {
            static const char* const kKeys[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
            error = std::string("invalid PAM header: no ") + kKeys[i];
            return false;
        }
    }
    // Bounds the depth before the caller uses it: the pixel loop knows only grey or three colours,
    // each with or without alpha.
    if (layout.depth < 1 || layout.depth > 4) {
        error =
            "unsupported PAM depth " + std::to_string(layout.depth) + " (1 to 4 channels are read)";
        return false;
    }
    // Depth 2 and 4 carry alpha whatever the tuple type says; a depth-3 tuple
    // type with "_ALPHA" would contradict itself.
    layout.alpha = layout.depth == 2 || layout.depth == 4;
    // TUPLTYPE is optional and otherwise not checked: RGB_ALPHA with depth 3 is refused, while an
    // unknown name with depth 3 is read as RGB.
    if (!tupleType.empty() && tupleType.find("_ALPHA") != std::string::npos && !layout.alpha) {
        error = "invalid PAM header: TUPLTYPE " + tupleType + " with depth " +
                std::to_string(layout.depth);
        return false;
    }
    rasterStart = at;
    return true;
}

// 0..maxval to 0..255, rounding to nearest (a bitmap's 1 is black).
uint8_t EightBit(uint32_t v, uint32_t maxval, bool bitmap) {
    // Reversed compared with grey samples, where 0 is black. A PAM with maxval 1 does not come
    // this way, so its 1 becomes 255.
    if (bitmap) return v != 0 ? 0 : 255;
    if (v > maxval) v = maxval;  // out-of-range samples are clipped rather than refused
    // Adding half of maxval before dividing rounds to nearest: 512 of 1023 gives (130560 + 511) /
    // 1023 = 128. With v clipped to at most 65535 the product stays within 32 bits.
    return maxval == 255 ? static_cast<uint8_t>(v)
                         : static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
}

// P1 to P3: decimal samples separated by white space (and comments).
bool ReadPlainRaster(HeaderReader& header, char kind, const Layout& layout, Image& image,
                     Diagnostics& diagnostics) {
    const bool bitmap = kind == '1';
    // Three are enough, since the plain kinds have depth 1 or 3 and no alpha.
    uint32_t v[3] = {0, 0, 0};
    for (uint32_t y = 0; y < layout.height; ++y) {
        uint8_t* out = image.Row(y);
        for (uint32_t x = 0; x < layout.width; ++x, out += 3) {
            // Parsing goes on where the header numbers ended, in the same reader. A failure leaves
            // the rows read so far in the image, with the error set by Sample.
            for (uint32_t c = 0; c < layout.depth; ++c)
                if (!header.Sample(bitmap, v[c], diagnostics.error)) return false;
            if (layout.depth == 1) {
                out[0] = out[1] = out[2] = EightBit(v[0], layout.maxval, bitmap);
            } else {
                // The file has R, G, B and the image stores B, G, R, hence the reversed indices.
                out[2] = EightBit(v[0], layout.maxval, false);
                out[1] = EightBit(v[1], layout.maxval, false);
                out[0] = EightBit(v[2], layout.maxval, false);
            }
        }
    }
    if (!bitmap && layout.maxval != 255)
        diagnostics.notices.push_back("samples with maximum value " +
                                      std::to_string(layout.maxval) + " scaled to 8 bits");
    return true;
}

bool ReadPnm(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
             Diagnostics& diagnostics) {
    std::string& error = diagnostics.error;
    // The size test comes first, so a null pointer, which DecodePnm passes with size 0, is never
    // read.
    if (size < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '7') {
        error = "not a Netpbm file (no P1 to P7 signature)";
        return false;
    }
    const char kind = static_cast<char>(data[1]);
    const bool plain = kind >= '1' && kind <= '3', bitmap = kind == '1' || kind == '4';
    Layout layout;
    size_t rasterStart = 0;
    HeaderReader header(data, size, image.metadata);
    if (kind == '7') {
        if (!ReadPamHeader(data, size, layout, rasterStart, image.metadata, error)) return false;
    } else {
        if (!header.Number("width", layout.width, error) ||
            !header.Number("height", layout.height, error))
            return false;
        // Bitmaps have no maximum value in their header; 1 lets them pass the range check below
        // and counts as one-byte samples.
        layout.maxval = 1;
        if (!bitmap && !header.Number("maximum value", layout.maxval, error)) return false;
        // Plain files skip this, because Sample itself passes over any white space before a digit.
        if (!plain && !header.EndOfHeader(error)) return false;
        layout.depth = kind == '3' || kind == '6' ? 3 : 1;
        rasterStart = header.Position();
    }
    if (layout.maxval < 1 || layout.maxval > 65535) {
        error = "invalid maximum sample value " + std::to_string(layout.maxval) + " (1 to 65535)";
        return false;
    }
    // Must come before the size arithmetic and the allocation, which rely on dimensions within the
    // limits; an empty string means they are accepted.
    error = CheckDimensions(layout.width, layout.height, limits);
    if (!error.empty()) return false;

    // The size of a sample follows from maxval for the whole file: 255 still takes one byte, 256
    // takes two.
    const uint64_t sampleBytes = layout.maxval > 255 ? 2 : 1;
    const uint64_t samples = uint64_t{layout.width} * layout.depth * layout.height;
    // Plain samples take a digit each, and but for P1's a blank between them.
    const uint64_t rowBytes = kind == '4' ? (uint64_t{layout.width} + 7) / 8
                                          : uint64_t{layout.width} * layout.depth * sampleBytes;
    // P4 rows are padded to whole bytes, so a width of 10 takes 2. For plain files this is a
    // minimum: a 3 by 2 P3 has 18 samples and needs at least 35 bytes. Comments and longer numbers
    // take more, so Sample still checks for the end.
    const uint64_t needed = !plain        ? rowBytes * layout.height
                            : kind == '1' ? samples
                                          : 2 * samples - 1;
    if (plain) {
        error = CheckFileHolds(size, rasterStart + needed, layout.width, layout.height,
                               "plain samples take a digit each");
        // The binary loops below do not check bounds and depend on this test. The subtraction
        // cannot wrap, as both header readers leave rasterStart at or before size. Extra bytes
        // after the pixels are ignored.
        if (!error.empty()) return false;
    } else if (needed > size - rasterStart) {
        error = "file is truncated: the pixels need " + std::to_string(needed) + " bytes, " +
                std::to_string(size - rasterStart) + " follow the header";
        return false;
    }
    // Done only after the file has proved long enough, so a short file that claims a huge picture
    // is refused before memory is taken for it.
    if (!image.Allocate(layout.width, layout.height)) {
        error = "out of memory";
        return false;
    }
    // Depth 1 and 2 are grey, the latter with alpha. The pixels still take three equal bytes each;
    // the flag records that they are grey.
    const bool grey = layout.depth <= 2;
    image.grey = grey;
    if (layout.alpha) image.alpha.resize(size_t{layout.width} * layout.height);

    if (plain) return ReadPlainRaster(header, kind, layout, image, diagnostics);
    if (bitmap) {
        const uint8_t* row = data + rasterStart;
        for (uint32_t y = 0; y < layout.height; ++y, row += rowBytes) {
            // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5. Each
            // row starts again at a byte boundary, whatever padding bits the last one left.
            uint8_t* out = image.Row(y);
            for (uint32_t x = 0; x < layout.width; ++x, out += 3)
                out[0] = out[1] = out[2] = EightBit(row[x / 8] >> (7 - x % 8) & 1, 1, true);
        }
        return true;
    }
    // Reads one sample and moves the caller's pointer past it, so the order of the calls below
    // must be the order in the file. Two-byte samples have the high byte first: 1, 2 is 258.
    auto sample = [&](const uint8_t*& in) -> uint8_t {
        const uint32_t v = sampleBytes == 2 ? (uint32_t{in[0]} << 8 | in[1]) : in[0];
        in += sampleBytes;
        return EightBit(v, layout.maxval, false);
    };
    // Runs on from row to row, since these rows have no padding in the file.
    const uint8_t* in = data + rasterStart;
    for (uint32_t y = 0; y < layout.height; ++y) {
        image.rows.Reached(size_t{y} * image.stride);
        uint8_t* out = image.Row(y);
        // Alpha is a separate plane of one byte per pixel, with rows packed at exactly width
        // bytes.
        uint8_t* alpha = layout.alpha ? image.alpha.data() + size_t{y} * layout.width : nullptr;
        for (uint32_t x = 0; x < layout.width; ++x, out += 3) {
            if (grey) {
                out[0] = out[1] = out[2] = sample(in);
            } else {
                out[2] = sample(in);
                out[1] = sample(in);
                out[0] = sample(in);
            }
            // Alpha is the last sample of a pixel, so it is read after the grey or colour samples.
            if (alpha) alpha[x] = sample(in);
        }
    }
    // P4 has returned above, so its maxval of 1 does not cause this notice.
    if (layout.maxval != 255)
        diagnostics.notices.push_back("samples with maximum value " +
                                      std::to_string(layout.maxval) + " scaled to 8 bits");
    return true;
}

}  // namespace

bool DecodePnm(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics) {
    // Clears what an earlier decode left, so comments and alpha do not mix with the new file's.
    // After a failure the image may hold part of the new one.
    image = Image();
    if (data == nullptr) size = 0;
    try {
        return ReadPnm(data, size, limits, image, diagnostics);
    } catch (const std::bad_alloc&) {
        // Catches failed allocations from strings, comments and the alpha plane; a false result
        // from Allocate is reported in ReadPnm with the same message.
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
