// QOI writer: the image's rows encoded as they are read, one row's
// operations at a time into the sink. Alpha gives a four-channel file;
// greyscale is stored as equal channels (QOI has no grey kind).
#include <new>
#include <vector>

#include "image_io.h"
#include "qoi_layout.h"

namespace image_io {

namespace {

using qoi::Pixel;

// Highest byte first, the reverse of the reader's BigEndian32: 258 gives 00 00 01 02.
void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// The operations of one pixel after `previous` (the run is handled by the caller).
void EncodePixel(const Pixel& px, const Pixel& previous, Pixel (&table)[64],
                 std::vector<uint8_t>& out) {
    // Tries the operations from the one-byte index upwards; the caller must have written any
    // pending run first and must update previous afterwards.
    const unsigned slot = qoi::TableSlot(px);
    if (table[slot] == px) {
        out.push_back(static_cast<uint8_t>(qoi::kOpIndex | slot));
        return;
    }
    // Stored whichever operation follows, because the reader puts the pixel into the same slot
    // after decoding it. A match above needs no store, as the slot already holds px.
    table[slot] = px;
    // Apart from an index, only the five-byte operation can change alpha, so this must come before
    // the colour differences are tried.
    if (px.a != previous.a) {
        out.insert(out.end(), {qoi::kOpRgba, px.r, px.g, px.b, px.a});
        return;
    }
    // Differences wrap to -128..127, matching the reader's wrapping sums: from 255 to 1 is +2, not
    // -254.
    const int dr = static_cast<int8_t>(px.r - previous.r);
    const int dg = static_cast<int8_t>(px.g - previous.g);
    const int db = static_cast<int8_t>(px.b - previous.b);
    const int drg = dr - dg, dbg = db - dg;
    if (dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
        // Each difference is shifted up by 2 into 0..3: red +1, green 0, blue -2 give 0x40 | 3 <<
        // 4 | 2 << 2 | 0 = 0x78.
        out.push_back(
            static_cast<uint8_t>(qoi::kOpDiff | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2)));
    } else if (dg >= -32 && dg <= 31 && drg >= -8 && drg <= 7 && dbg >= -8 && dbg <= 7) {
        // Red +6, green +5, blue +3 give drg = 1 and dbg = -2, hence the bytes 0xa5 and 0x96.
        out.push_back(static_cast<uint8_t>(qoi::kOpLuma | (dg + 32)));
        out.push_back(static_cast<uint8_t>((drg + 8) << 4 | (dbg + 8)));
    } else {
        out.insert(out.end(), {qoi::kOpRgb, px.r, px.g, px.b});
    }
}

bool WriteQoi(const Image& image, ByteSink& sink) {
    const bool alpha = image.HasAlpha();
    std::vector<uint8_t> out;
    out.insert(out.end(), {'q', 'o', 'i', 'f'});
    PutBigEndian32(out, image.width);
    PutBigEndian32(out, image.height);
    out.push_back(alpha ? 4 : 3);
    out.push_back(0);  // sRGB samples, linear alpha

    Pixel table[64] = {};
    // The braces above leave each entry at the default a = 255, so alpha is cleared here to match
    // the reader's starting table.
    for (Pixel& entry : table) entry.a = 0;
    // Starts as opaque black like the reader's px, so an image that begins with opaque black
    // begins with a run.
    Pixel previous;
    uint32_t run = 0;
    const uint64_t pixels = uint64_t{image.width} * image.height;
    uint64_t index = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = image.Row(y);
        const uint8_t* a = alpha ? image.AlphaRow(y) : nullptr;
        for (uint32_t x = 0; x < image.width; ++x, in += 3, ++index) {
            Pixel px;
            px.b = in[0];
            px.g = in[1];
            px.r = in[2];
            // Without an alpha plane this equals the starting alpha of previous, so the five-byte
            // operation is not used for such images.
            px.a = a ? a[x] : 255;
            if (px == previous) {
                ++run;
                // A run is closed at 62, stored as 61 (0xfd), because the next two codes mean RGB
                // and RGBA, and at the last pixel, after which nothing else would write it. 100
                // equal pixels in mid-image become runs of 62 and 38.
                if (run == qoi::kLongestRun || index + 1 == pixels) {
                    out.push_back(static_cast<uint8_t>(qoi::kOpRun | (run - 1)));
                    run = 0;
                }
                continue;
            }
            // The run repeats the old pixel, so it has to go out before the operation that changes
            // it.
            if (run > 0) {
                out.push_back(static_cast<uint8_t>(qoi::kOpRun | (run - 1)));
                run = 0;
            }
            EncodePixel(px, previous, table, out);
            previous = px;
        }
        // A run still open at the row's end is not in out yet; it is carried into a later row. The
        // first write also takes the header.
        if (!sink.Write(out.data(), out.size())) return false;
        out.clear();
    }
    if (!sink.Write(qoi::kEndMarker, sizeof qoi::kEndMarker)) return false;
    return true;
}

}  // namespace

bool EncodeQoi(const Image& image, const EncodeOptions&, ByteSink& sink, Diagnostics& diagnostics) {
    try {
        if (WriteQoi(image, sink)) return true;
        if (diagnostics.error.empty()) diagnostics.error = "write failed";
        return false;
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
