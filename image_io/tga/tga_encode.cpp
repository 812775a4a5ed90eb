// TGA writer: run-length encoded true colour (24 bits, 32 with alpha) or
// greyscale (8 bits), rows top-down, runs within a row, and a TGA 2.0
// extension area that says what the alpha bits mean and holds up to four
// lines of comments.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image_io.h"
#include "tga_header.h"

namespace image_io {

namespace {

// Writes an Image as a run-length encoded TGA, one row at a time, to a ByteSink. WriteTga builds
// the header in `out`, and for each row StoredRow lays the pixels out as stored and EncodeRow
// appends their packets before the buffer is sent and emptied. The bytes sent are counted on the
// way, because ExtensionAndFooter, which comes last, must record where its area starts. EncodeTga
// turns a failed write or a lack of memory into an error text.
void PutLittle16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// One row's pixels as stored, `bytes` each.
void StoredRow(const Image& image, uint32_t y, size_t bytes, std::vector<uint8_t>& row) {
    row.clear();
    const uint8_t* in = image.Row(y);
    const uint8_t* a = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
    for (uint32_t x = 0; x < image.width; ++x, in += 3) {
        if (bytes == 1) {
            // Grey is stored as the first of the three samples.
            row.push_back(in[0]);
            continue;
        }
        row.insert(row.end(), in, in + 3);
        // WriteTga chooses 4 bytes only for an image with alpha, so `a` is not null here.
        if (bytes == 4) row.push_back(a[x]);
    }
}

// Packets of at most 128 pixels: a run for two or more equal pixels, else literal ones.
void EncodeRow(const std::vector<uint8_t>& row, size_t bytes, std::vector<uint8_t>& out) {
    const size_t count = row.size() / bytes;
    const auto same = [&](size_t i, size_t j) {
        return std::memcmp(&row[i * bytes], &row[j * bytes], bytes) == 0;
    };
    size_t i = 0;
    while (i < count) {
        size_t run = 1;
        while (i + run < count && run < 128 && same(i, i + run)) ++run;
        if (run >= 2) {
            // The top bit marks a run and the other seven hold its length less one, hence the
            // limit of 128: three equal pixels give 0x82.
            out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            out.insert(out.end(), row.begin() + static_cast<long>(i * bytes),
                       row.begin() + static_cast<long>((i + 1) * bytes));
            i += run;
            continue;
        }
        // Pixel i differs from the next one or is the last, so it is taken untested and the outer
        // loop moves on. The literal ends before the next equal pair: A B C C C becomes 0x01 A B,
        // then 0x82 C.
        size_t literal = 1;
        while (i + literal < count && literal < 128 &&
               !(i + literal + 1 < count && same(i + literal, i + literal + 1)))
            ++literal;
        out.push_back(static_cast<uint8_t>(literal - 1));
        out.insert(out.end(), row.begin() + static_cast<long>(i * bytes),
                   row.begin() + static_cast<long>((i + literal) * bytes));
        i += literal;
    }
}

std::vector<uint8_t> ExtensionAndFooter(const Image& image, size_t extensionOffset,
                                        Diagnostics& diagnostics) {
    // The zero fill leaves unset fields empty and ends each comment line, as at most 80 of its 81
    // bytes are copied.
    std::vector<uint8_t> area(tga::kExtensionSize, 0);
    area[0] = static_cast<uint8_t>(tga::kExtensionSize);
    area[1] = static_cast<uint8_t>(tga::kExtensionSize >> 8);
    const std::vector<std::string>& comments = image.metadata.comments;
    bool cut = comments.size() > 4;
    for (size_t line = 0; line < comments.size() && line < 4; ++line) {
        const std::string& text = comments[line];
        cut = cut || text.size() > 80;
        std::memcpy(&area[43 + 81 * line], text.data(), std::min<size_t>(text.size(), 80));
    }
    if (cut)
        diagnostics.notices.push_back(
            "comments cut to what TGA holds: four lines of 80 characters");
    area[494] = image.HasAlpha() ? 3 : 0;  // straight alpha, or none
    std::vector<uint8_t> out = area;
    // The offset goes out low byte first, as ReadExtension expects it.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(extensionOffset >> shift));
    out.insert(out.end(), 4, 0);  // no developer directory
    out.insert(out.end(), tga::kFooterSignature,
               tga::kFooterSignature + sizeof tga::kFooterSignature);  // with its zero byte
    return out;
}

bool WriteTga(const Image& image, ByteSink& sink, Diagnostics& diagnostics) {
    // The header holds width and height in 16 bits each.
    if (image.width > 0xffff || image.height > 0xffff) {
        diagnostics.error = "TGA holds at most 65535 x 65535 pixels";
        return false;
    }
    const bool alpha = image.HasAlpha();
    // Greyscale is written without alpha here, so a grey image with alpha is stored as 32-bit
    // colour.
    const bool grey = image.grey && !alpha;
    const size_t bytes = grey ? 1 : alpha ? 4 : 3;
    // The first 12 of the 18 header bytes: no ID, no colour map, the image type, then zeros for
    // the map's fields and the origin.
    std::vector<uint8_t> out = {
        0, 0, grey ? tga::kRleGrey : tga::kRleTrueColour, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutLittle16(out, image.width);
    PutLittle16(out, image.height);
    out.push_back(static_cast<uint8_t>(bytes * 8));
    out.push_back(static_cast<uint8_t>(tga::kTopToBottom | (alpha ? 8 : 0)));
    // The header leaves together with the first row, so this count is an offset from the start of
    // the file.
    size_t written = 0;
    std::vector<uint8_t> row;
    for (uint32_t y = 0; y < image.height; ++y) {
        StoredRow(image, y, bytes, row);
        EncodeRow(row, bytes, out);
        if (!sink.Write(out.data(), out.size())) return false;
        written += out.size();
        out.clear();
    }
    const std::vector<uint8_t> tail = ExtensionAndFooter(image, written, diagnostics);
    if (!sink.Write(tail.data(), tail.size())) return false;
    return true;
}

}  // namespace

bool EncodeTga(const Image& image, const EncodeOptions&, ByteSink& sink, Diagnostics& diagnostics) {
    try {
        if (WriteTga(image, sink, diagnostics)) return true;
        // WriteTga sets a text only for an image that is too large; a refused sink write gets one
        // here.
        if (diagnostics.error.empty()) diagnostics.error = "write failed";
        return false;
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
