// TGA reader: true-colour (15, 16, 24 and 32 bits), greyscale (8 bits, and
// 16 with alpha) and colour-mapped images, stored as they are or
// run-length encoded, in any of the four scan orders, decoded straight into
// the image's rows. Alpha is taken where the descriptor gives it bits and a
// TGA 2.0 extension area does not say it is meaningless; premultiplied
// alpha is made straight. The extension area's comments are kept.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image_io.h"
#include "tga_header.h"

namespace image_io {

namespace {

using tga::Header;

// Turns the bytes of a TGA file into an Image, or into an error text. DecodeTga resets the image
// and hands over to ReadTga, which checks the header, the limits and the file size before it
// allocates, then settles from header, colour map and extension area whether alpha counts. One
// loop over the stored rows draws pixels through `take` and `fetch`, which share the read position
// `in`, and ColourOf turns their bytes into a Bgra. The size checks must stay ahead of the
// colour-map loop, which reads its entries without testing for the end of the file.
struct Bgra {
    // Alpha starts opaque, so layouts without alpha bits can leave it alone.
    uint8_t b = 0, g = 0, r = 0, a = 255;
};

// The nearest 8-bit value of a 5-bit sample.
uint8_t FiveToEight(unsigned v) { return static_cast<uint8_t>((v * 255u + 15u) / 31u); }

// One stored pixel of `bits` bits as blue, green, red, alpha.
Bgra ColourOf(const uint8_t* p, unsigned bits, bool grey) {
    Bgra c;
    if (grey) {
        c.b = c.g = c.r = p[0];
        if (bits == 16) c.a = p[1];
    } else if (bits == 15 || bits == 16) {
        // From the top bit down the value holds alpha, then five bits each of red, green and blue:
        // 0x7c00 has just red's bits set and gives r = 255.
        const unsigned v = tga::Little16(p);
        c.b = FiveToEight(v & 0x1f);
        c.g = FiveToEight(v >> 5 & 0x1f);
        c.r = FiveToEight(v >> 10 & 0x1f);
        if (bits == 16) c.a = (v & 0x8000) != 0 ? 255 : 0;  // 15 bits: no alpha bit
    } else {
        c.b = p[0];
        c.g = p[1];
        c.r = p[2];
        if (bits == 32) c.a = p[3];
    }
    return c;
}

// What a TGA 2.0 footer points to: the extension area's comments and what
// it says the alpha bits mean (3 straight, 4 premultiplied, 0-2 none).
struct Extension {
    bool present = false;
    uint8_t attributes = 3;
    std::vector<std::string> comments;
};

// Whatever does not fit yields the default with `present` false, so a bad footer costs the
// comments and the alpha meaning, not the image.
Extension ReadExtension(const uint8_t* data, size_t size) {
    Extension extension;
    if (size < tga::kHeaderSize + tga::kFooterSize) return extension;
    const uint8_t* footer = data + size - tga::kFooterSize;
    if (std::memcmp(footer + 8, tga::kFooterSignature, sizeof tga::kFooterSignature - 1) != 0)
        return extension;
    const uint32_t offset = uint32_t{tga::Little16(footer)} | uint32_t{tga::Little16(footer + 2)}
                                                                  << 16;
    // The order matters for unsigned arithmetic: once the offset is known to lie no later than the
    // footer, the space between them can be subtracted without wrapping, and only then is the
    // area's own size field read.
    if (offset < tga::kHeaderSize || offset > size - tga::kFooterSize ||
        size - tga::kFooterSize - offset < tga::kExtensionSize ||
        tga::Little16(data + offset) < tga::kExtensionSize)
        return extension;
    const uint8_t* area = data + offset;
    extension.present = true;
    extension.attributes = area[494];
    for (size_t line = 0; line < 4; ++line) {
        const char* text = reinterpret_cast<const char*>(area + 43 + 81 * line);
        // A line takes 81 bytes, 80 of text and a zero. Stopping at 80 keeps an unterminated line
        // from running into the next one.
        const std::string comment(text, strnlen(text, 80));
        if (!comment.empty()) extension.comments.push_back(comment);
    }
    return extension;
}

bool ReadTga(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
             Diagnostics& diagnostics) {
    std::string& error = diagnostics.error;
    if (size < tga::kHeaderSize) {
        error = "file is truncated (TGA header is 18 bytes)";
        return false;
    }
    const Header h = tga::ParseHeader(data);
    if (!tga::Plausible(h)) {
        error = "not a TGA image this reader knows (image type " + std::to_string(h.imageType) +
                ", " + std::to_string(h.pixelBits) + " bits per pixel)";
        return false;
    }
    error = CheckDimensions(h.width, h.height, limits);
    if (!error.empty()) return false;
    const uint8_t kind = h.Kind();
    const bool grey = kind == tga::kGrey, mapped = kind == tga::kColourMapped;
    // Rounded up to whole bytes: 15 bits take (15 + 7) / 8 = 2.
    const size_t pixelBytes = (h.pixelBits + 7u) / 8u;
    const size_t entryBytes = mapped ? (h.mapEntryBits + 7u) / 8u : 0;
    // A colour map may come with any image type; only a mapped image uses it.
    const size_t mapBytes =
        h.colourMapType == 1 ? size_t{h.mapLength} * ((h.mapEntryBits + 7u) / 8u) : 0;
    const size_t start = tga::kHeaderSize + h.idLength + mapBytes;
    // For 100 x 100 pixels of 24 bits, `least` is 30000 bytes when stored, but with runs (10000 +
    // 127) / 128 = 79 packets of 4 bytes, 316 in all.
    const uint64_t pixels = uint64_t{h.width} * h.height;
    // The least the pixels can take: every one stored, or one 128-pixel run per packet.
    const uint64_t least = h.Rle() ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes;
    if (start > size) {
        error = "file is truncated (TGA header, ID and colour map end beyond the file)";
        return false;
    }
    error = CheckFileHolds(size, start + least, h.width, h.height,
                           h.Rle() ? "a TGA run holds at most 128 pixels" : "stored pixels");
    if (!error.empty()) return false;

    std::vector<Bgra> map;
    if (mapped) {
        // `start` was found to lie within the file, so all the entries do too.
        const uint8_t* entry = data + tga::kHeaderSize + h.idLength;
        for (size_t i = 0; i < h.mapLength; ++i, entry += entryBytes)
            map.push_back(ColourOf(entry, h.mapEntryBits, false));
    }
    const unsigned alphaBits = mapped ? (h.mapEntryBits == 32   ? 8u
                                         : h.mapEntryBits == 16 ? 1u
                                                                : 0u)
                                      : h.AlphaBits();
    const Extension extension = ReadExtension(data, size);
    // The pixels need room for alpha as well: alpha bits declared for a 24-bit image are ignored.
    bool alpha = alphaBits > 0 && (h.pixelBits == 32 || h.pixelBits == 16 || mapped);
    // A mapped image needs both map entries with alpha and a descriptor that declares it.
    if (mapped && h.AlphaBits() == 0) alpha = false;
    if (extension.present && extension.attributes < 3) alpha = false;
    const bool premultiplied = alpha && extension.present && extension.attributes == 4;

    if (!image.Allocate(h.width, h.height)) {
        error = "out of memory";
        return false;
    }
    image.grey = grey;
    if (alpha) image.alpha.resize(size_t{h.width} * h.height);
    image.metadata.comments = extension.comments;

    const bool topDown = (h.descriptor & tga::kTopToBottom) != 0;
    const bool rightToLeft = (h.descriptor & tga::kRightToLeft) != 0;
    // One stored pixel, looked up in the map for a mapped image.
    const auto fetch = [&](const uint8_t* p, Bgra& c) {
        if (!mapped) {
            c = ColourOf(p, h.pixelBits, grey);
            return true;
        }
        const unsigned index = h.pixelBits == 16 ? tga::Little16(p) : p[0];
        // The first test keeps the subtraction from wrapping. With mapFirst 10 and 4 entries,
        // indices 10 to 13 pass, and 13 reads map[3].
        if (index < h.mapFirst || index - h.mapFirst >= map.size()) {
            error = "colour-map index " + std::to_string(index) + " outside the map's " +
                    std::to_string(h.mapLength) + " entries";
            return false;
        }
        c = map[index - h.mapFirst];
        return true;
    };
    const uint8_t* in = data + start;
    const uint8_t* const end = data + size;
    const auto take = [&](Bgra& c) {
        // Compares the bytes left rather than `in + pixelBytes`, which could point beyond the
        // buffer.
        if (static_cast<size_t>(end - in) < pixelBytes) {
            error = "file is truncated (TGA pixel data ends early)";
            return false;
        }
        const bool ok = fetch(in, c);
        in += pixelBytes;
        return ok;
    };
    // The packet state lives outside the row loop, so a packet that crosses the end of a row
    // carries on in the next.
    uint32_t packetLeft = 0;
    bool packetIsRun = false;
    Bgra runColour;
    for (uint32_t row = 0; row < h.height; ++row) {
        const uint32_t y = topDown ? row : h.height - 1 - row;
        uint8_t* out = image.Row(y);
        uint8_t* a = alpha ? image.AlphaRow(y) : nullptr;
        for (uint32_t column = 0; column < h.width; ++column) {
            Bgra c;
            if (h.Rle() && packetLeft == 0) {
                if (in >= end) {
                    error = "file is truncated (TGA pixel data ends early)";
                    return false;
                }
                packetIsRun = (*in & 0x80) != 0;
                // The low seven bits hold the count less one: 0x83 is a run of 4 pixels, 0x03 is 4
                // stored ones.
                packetLeft = (*in++ & 0x7fu) + 1;
                // A run's colour is read once, here; the run's pixels then consume no input.
                if (packetIsRun && !take(runColour)) return false;
            }
            if (h.Rle() && packetIsRun) {
                c = runColour;
            } else if (!take(c)) {
                return false;
            }
            if (h.Rle()) --packetLeft;
            // Alpha 0 cannot be divided by, and 255 would change nothing. With alpha 128 a stored
            // 64 becomes (16320 + 64) / 128 = 128; a colour larger than its alpha would pass 255
            // and is clamped.
            if (premultiplied && c.a != 0 && c.a != 255) {
                const auto straight = [&](uint8_t v) {
                    const unsigned s = (v * 255u + c.a / 2u) / c.a;
                    return static_cast<uint8_t>(s > 255 ? 255 : s);
                };
                c.b = straight(c.b);
                c.g = straight(c.g);
                c.r = straight(c.r);
            }
            // Only the place in the row is mirrored; the pixels are still read in file order.
            const uint32_t x = rightToLeft ? h.width - 1 - column : column;
            out[3 * x] = c.b;
            out[3 * x + 1] = c.g;
            out[3 * x + 2] = c.r;
            if (a) a[x] = c.a;
        }
    }
    if (premultiplied) diagnostics.notices.push_back("premultiplied alpha made straight");
    return true;
}

}  // namespace

bool DecodeTga(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics) {
    image = Image();
    // A null pointer counts as an empty file, which ReadTga refuses as truncated.
    if (data == nullptr) size = 0;
    try {
        return ReadTga(data, size, limits, image, diagnostics);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
