// Every input variant the readers take, each made here from a known array
// (byte by byte, or by libtiff and libwebp directly, never by the tool's own
// writers): reading gives exactly those pixels, and applying real values
// gives the same output as the same pixels given as a PNG.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "handmade_files.h"
#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

namespace {

// Some builders have this size written into them: the Netpbm headers say 5 3, RleRows splits a row
// into three pixels and two, and QoiVariants spells out its first six pixels. A change here has to
// be carried through to those.
constexpr uint32_t kWidth = 5, kHeight = 3;  // odd width: padded rows everywhere

// One input file with what reading it must give. Both tests at the end run over the same list of
// these: the first decodes `file` from memory, the second writes it to disk under `extension` and
// runs the tool on it.
struct Variant {
    std::string name;
    std::string extension;
    std::string file;
    PixelLayout layout;
    std::vector<uint8_t> pixels;  // what reading must give, interleaved in `layout`
    std::string notice = {};      // a notice reading must give, when not empty
};

// ---- the known pictures ----

// Palette indices (top-down) into kColours.
uint32_t IndexAt(uint32_t x, uint32_t y, uint32_t colours) { return (x + 2 * y) % colours; }
// Stored as red, green, blue. With six colours IndexAt gives the rows 0 1 2 3 4, then 2 3 4 5 0,
// then 4 5 0 1 2; no two rows are alike, so a picture read upside down does not pass.
const uint8_t kColours[6][3] = {{0, 0, 0},     {255, 255, 255}, {200, 30, 10},
                                {10, 220, 40}, {5, 6, 250},     {90, 91, 92}};

// The expected pixels of a palette image, top-down: one byte per pixel when `grey`, otherwise
// three.
std::vector<uint8_t> PalettePixels(uint32_t colours, bool grey) {
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t i = IndexAt(x, y, colours);
            if (grey) {
                // The same step of 40 as in BmpPalette, so index 5 is grey 200 in both; the two
                // must change together.
                pixels.push_back(static_cast<uint8_t>(i * 40));
            } else {
                pixels.insert(pixels.end(), kColours[i], kColours[i] + 3);
            }
        }
    return pixels;
}

// Pseudo-random samples, `channels` per pixel.
std::vector<uint8_t> KnownSamples(size_t channels) {
    std::vector<uint8_t> samples(kWidth * kHeight * channels);
    // Gives 11, 48, 85, 122 and so on, wrapping at 256. The factor is odd, so no value repeats
    // within 256 samples, and the largest array here has 60. Any swapped channel, row or pixel
    // therefore changes the result.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 37 + 11);
    return samples;
}

// ---- BMP, byte by byte ----

void Put(std::string& bytes, uint32_t value, int size) {
    // Lowest byte first, as BMP and TGA store numbers: 2835 (0x0B13) in four bytes is 13 0B 00 00.
    // A value wider than `size` bytes loses its upper part.
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
}

// The defaults describe a plain 24-bit uncompressed file. Variants are written as positional
// initializers, such as {40, 8, 1}, so the order of the members matters.
struct BmpHeaderFields {
    // Also selects the kind of header: 12 is the OS/2 core header, 40 the usual one, 64 OS/2
    // version 2 and 108 version 4.
    uint32_t headerSize = 40;
    uint16_t bits = 24;
    // 0 is uncompressed, 1 RLE8, 2 RLE4 and 3 means that the masks say where each channel lies.
    uint32_t compression = 0;
    std::vector<uint32_t> masks = {};  // inside a 52+ header, or after a 40-byte one
    std::string palette = {};          // entries as stored
};

// Puts together file header, info header, masks, palette and pixels. `pixels` must already be in
// file form: bottom row first, and padded or run-length coded.
std::string BmpFile(const BmpHeaderFields& fields, const std::string& pixels) {
    std::string header;
    Put(header, fields.headerSize, 4);
    // The core header has 16-bit dimensions and no fields for compression or masks, so those
    // members are ignored for it.
    if (fields.headerSize == 12) {
        Put(header, kWidth, 2);
        Put(header, kHeight, 2);
        Put(header, 1, 2);
        Put(header, fields.bits, 2);
    } else {
        Put(header, kWidth, 4);
        // A positive height means that the bottom row comes first, which is why the row builders
        // below count down.
        Put(header, kHeight, 4);
        Put(header, 1, 2);
        Put(header, fields.bits, 2);
        Put(header, fields.compression, 4);
        Put(header, static_cast<uint32_t>(pixels.size()), 4);
        Put(header, 2835, 4);  // 72 dpi
        Put(header, 2835, 4);
        // The count of colours in use stays zero, so the palette's real length shows only in where
        // the pixels start.
        Put(header, 0, 4);
        Put(header, 0, 4);
        std::string masks;
        for (uint32_t mask : fields.masks) Put(masks, mask, 4);
        // Headers longer than 40 bytes hold the masks at offset 40; after a 40-byte header they
        // follow it as separate data. Clearing `masks` keeps them from being written twice.
        if (fields.headerSize > 40) {
            header += masks;
            masks.clear();
        }
        // Fills the fields not set here with zeros. The version 4 header has 40 + 16 = 56 bytes at
        // this point and grows to 108; a 40-byte header is already complete.
        header.resize(fields.headerSize, '\0');
        header += masks;
    }
    header += fields.palette;
    std::string file = "BM";
    Put(file, static_cast<uint32_t>(14 + header.size() + pixels.size()), 4);
    Put(file, 0, 4);
    // Where the pixels start, counted from the beginning of the file: 14 + 40 + 24 = 78 for a
    // 40-byte header and six palette entries of four bytes.
    Put(file, static_cast<uint32_t>(14 + header.size()), 4);
    return file + header + pixels;
}

// Entries are stored as blue, green, red, the reverse of kColours, with a zero fourth byte when
// `entrySize` is 4. A grey palette has three equal values per entry.
std::string BmpPalette(uint32_t colours, bool grey, int entrySize) {
    std::string palette;
    for (uint32_t i = 0; i < colours; ++i) {
        const uint8_t* c = kColours[i % 6];
        const uint8_t v = static_cast<uint8_t>(i * 40);
        palette += grey ? std::string(3, static_cast<char>(v))
                        : std::string{static_cast<char>(c[2]), static_cast<char>(c[1]),
                                      static_cast<char>(c[0])};
        if (entrySize == 4) palette += '\0';
    }
    return palette;
}

// Index rows bottom-up, packed at `bits` per pixel, padded to four bytes.
std::string PackedIndexRows(uint16_t bits, uint32_t colours) {
    std::string rows;
    // Rounds the row up to whole 32-bit words: five pixels take 4 bytes at 1 or 4 bits (5 and 20
    // bits used) and 8 bytes at 8 bits (40 used).
    const size_t stride = (size_t{bits} * kWidth + 31) / 32 * 4;
    for (uint32_t r = 0; r < kHeight; ++r) {
        std::string row(stride, '\0');
        // The first row stored is the bottom one, y = 2.
        const uint32_t y = kHeight - 1 - r;
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t bit = x * bits;
            // The leftmost pixel takes the highest bits of its byte: at 4 bits, x = 0 is shifted
            // by 4 and x = 1 by 0. The inner cast to uint8_t keeps a byte of 0x80 or more from
            // being sign-extended before the OR.
            row[bit / 8] =
                static_cast<char>(static_cast<uint32_t>(static_cast<uint8_t>(row[bit / 8])) |
                                  IndexAt(x, y, colours) << (8u - bits - bit % 8));
        }
        rows += row;
    }
    return rows;
}

// RLE8 / RLE4 rows, bottom-up: each row's first three pixels as a literal,
// the last two as runs, an end-of-line code; end of bitmap after the last.
std::string RleRows(bool rle4, uint32_t colours) {
    std::string data;
    for (uint32_t r = 0; r < kHeight; ++r) {
        const uint32_t y = kHeight - 1 - r;
        uint32_t i[kWidth];
        for (uint32_t x = 0; x < kWidth; ++x) i[x] = IndexAt(x, y, colours);
        // Literal of three pixels (padded to an even byte count).
        data += '\0';
        // Three is the shortest literal there can be, since 0, 1 and 2 after a zero byte stand for
        // end of line, end of bitmap and a jump.
        data += '\3';
        // Three 4-bit indices fill one and a half bytes, which makes two and so is already even;
        // three 8-bit ones need a padding byte.
        if (rle4) {
            data += static_cast<char>(i[0] << 4 | i[1]);
            data += static_cast<char>(i[2] << 4);
        } else {
            data +=
                {static_cast<char>(i[0]), static_cast<char>(i[1]), static_cast<char>(i[2]), '\0'};
        }
        // A run of two alternating (RLE4) or equal (RLE8: one pixel at a time) values.
        if (rle4) {
            // An RLE4 run alternates between the two halves of its second byte, so a single run of
            // length 2 can carry two different pixels. RLE8 repeats one value and needs two runs
            // of length 1.
            data += '\2';
            data += static_cast<char>(i[3] << 4 | i[4]);
        } else {
            data += {'\1', static_cast<char>(i[3]), '\1', static_cast<char>(i[4])};
        }
        data += {'\0', '\0'};
    }
    data += {'\0', '\1'};
    return data;
}

// A 16-bit pixel per sample triple at 5 (or 6 for green in 5-6-5) bits.
uint8_t Expand(uint32_t value, uint32_t bits) {
    // Scales to 0..255 with rounding to nearest: 16 at 5 bits gives (4080 + 15) / 31 = 132, and
    // the largest value, 31, gives exactly 255. Expected pixels in both the BMP and the TGA
    // variants come from here.
    return static_cast<uint8_t>((value * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1));
}

// `sixFive` is only meaningful together with `bitfields`, since an uncompressed 16-bit BMP without
// masks is 5-5-5 by definition.
Variant Bmp16(const char* name, bool sixFive, bool bitfields) {
    Variant v{name, "bmp", "", PixelLayout::Rgb, {}};
    std::string rows;
    const uint32_t greenBits = sixFive ? 6 : 5;
    // The file is built from the bottom row up but the expected pixels run top-down, so each row
    // is collected under its own y and joined afterwards.
    std::vector<std::vector<uint8_t>> top(kHeight);
    for (uint32_t r = 0; r < kHeight; ++r) {
        const uint32_t y = kHeight - 1 - r;
        std::string row;
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t red = (x * 7 + y * 3) % 32, green = (x * 13 + y * 5) % (1u << greenBits),
                           blue = (x + y * 11) % 32;
            // Red sits above green, so its shift depends on green's width: 11 bits in 5-6-5 and 10
            // in 5-5-5. The 5-6-5 pixel at x = 1, y = 0 is 7 << 11 | 13 << 5 | 1 = 14753.
            Put(row, red << (5 + greenBits) | green << 5 | blue, 2);
            top[y].insert(top[y].end(),
                          {Expand(red, 5), Expand(green, greenBits), Expand(blue, 5)});
        }
        // Five pixels of two bytes make 10, padded to 12.
        row.resize((row.size() + 3) / 4 * 4, '\0');
        rows += row;
    }
    for (const auto& row : top) v.pixels.insert(v.pixels.end(), row.begin(), row.end());
    BmpHeaderFields fields;
    fields.bits = 16;
    if (bitfields) {
        fields.compression = 3;
        // Three masks from high bits to low, in the order red, green, blue; they must describe the
        // same layout that the shifts above used.
        fields.masks = sixFive ? std::vector<uint32_t>{0xF800, 0x07E0, 0x001F}
                               : std::vector<uint32_t>{0x7C00, 0x03E0, 0x001F};
    }
    v.file = BmpFile(fields, rows);
    return v;
}

// Covers palette files at several depths, run-length coding and header kinds, then an index
// outside the palette, 16-bit pixels, 32-bit masks and the 24-bit core header.
std::vector<Variant> BmpVariants() {
    std::vector<Variant> variants;
    // `fields` is a copy, and its bits and palette are overwritten here, so a caller only has to
    // choose the header size and the compression.
    auto palette = [&](const char* name, uint16_t bits, uint32_t colours, bool grey,
                       BmpHeaderFields fields) {
        fields.bits = bits;
        // Core headers have palette entries of three bytes, the others of four.
        fields.palette = BmpPalette(colours, grey, fields.headerSize == 12 ? 3 : 4);
        const bool rle = fields.compression == 1 || fields.compression == 2;
        const std::string rows =
            rle ? RleRows(fields.compression == 2, colours) : PackedIndexRows(bits, colours);
        // A palette whose entries are all grey must be read as a grey image, not as RGB with equal
        // channels.
        variants.push_back({name, "bmp", BmpFile(fields, rows),
                            grey ? PixelLayout::Grey : PixelLayout::Rgb,
                            PalettePixels(colours, grey)});
    };
    palette("Bmp8Palette", 8, 6, false, {});
    palette("Bmp8GreyPalette", 8, 6, true, {});
    palette("Bmp4Palette", 4, 6, false, {});
    palette("Bmp1GreyPalette", 1, 2, true, {});
    palette("BmpRle8", 8, 6, false, BmpHeaderFields{40, 8, 1});
    palette("BmpRle4Grey", 4, 6, true, BmpHeaderFields{40, 4, 2});
    palette("BmpOs2Core8", 8, 6, false, BmpHeaderFields{12});
    palette("BmpOs2V2Palette4", 4, 6, false, BmpHeaderFields{64});
    // Indices up to the palette's size: the one equal to it lies past the
    // last entry, black, with a notice.
    BmpHeaderFields pastEnd{40, 8};
    // Six entries for indices that run from 0 to 6, because the pixels below are packed with seven
    // colours. Index 6 occurs twice, at (4, 1) and (2, 2).
    pastEnd.palette = BmpPalette(6, false, 4);
    std::vector<uint8_t> pastEndPixels;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t i = IndexAt(x, y, 7);
            const uint8_t black[3] = {0, 0, 0};
            const uint8_t* c = i < 6 ? kColours[i] : black;
            pastEndPixels.insert(pastEndPixels.end(), c, c + 3);
        }
    variants.push_back({"Bmp8IndexPastPalette", "bmp", BmpFile(pastEnd, PackedIndexRows(8, 7)),
                        PixelLayout::Rgb, pastEndPixels, "beyond the palette's 6, read as black"});
    variants.push_back(Bmp16("Bmp16x555", false, false));
    variants.push_back(Bmp16("Bmp16x565Bitfields", true, true));
    variants.push_back(Bmp16("Bmp16x555Bitfields", false, true));

    // 32 bits in R, G, B, A byte order (masks the other way round from the
    // usual), V4 header.
    const std::vector<uint8_t> rgba = KnownSamples(4);
    std::string rows;
    for (uint32_t r = 0; r < kHeight; ++r) {
        // The bottom row is taken first. Rows of 20 bytes are already a multiple of four and need
        // no padding.
        const uint8_t* p = &rgba[(kHeight - 1 - r) * kWidth * 4];
        rows.append(reinterpret_cast<const char*>(p), kWidth * 4);
    }
    BmpHeaderFields fields{108, 32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}};
    variants.push_back(
        {"Bmp32MasksRgbaOrder", "bmp", BmpFile(fields, rows), PixelLayout::Rgba, rgba});
    // 24-bit under the OS/2 core header.
    const std::vector<uint8_t> rgb = KnownSamples(3);
    rows.clear();
    for (uint32_t r = 0; r < kHeight; ++r) {
        const uint8_t* p = &rgb[(kHeight - 1 - r) * kWidth * 3];
        // 24-bit pixels are stored as blue, green, red.
        for (uint32_t x = 0; x < kWidth; ++x)
            rows += {static_cast<char>(p[3 * x + 2]), static_cast<char>(p[3 * x + 1]),
                     static_cast<char>(p[3 * x])};
        // Rounding up the whole string pads just the row added last, since what came before is
        // already a multiple of four: 15 becomes 16, then 31 becomes 32.
        rows.resize((rows.size() + 3) / 4 * 4, '\0');
    }
    // Only the header size is given, so the depth stays at its default of 24.
    variants.push_back(
        {"BmpOs2Core24", "bmp", BmpFile(BmpHeaderFields{12}, rows), PixelLayout::Rgb, rgb});
    return variants;
}

// ---- Netpbm, byte by byte ----

std::string Bytes(const std::vector<uint8_t>& samples) {
    return std::string(samples.begin(), samples.end());
}

// The headers differ on purpose in how they are laid out: one has a comment and line breaks,
// another stands on a single line with spaces. A single whitespace byte ends a P5 or P6 header,
// and whatever follows is already pixels.
std::vector<Variant> PnmVariants() {
    const std::vector<uint8_t> rgb = KnownSamples(3), grey = KnownSamples(1),
                               rgba = KnownSamples(4);
    const std::vector<uint8_t> greyAlpha = KnownSamples(2);
    std::vector<Variant> variants = {
        {"Ppm", "ppm", "P6\n# made by hand\n5 3\n255\n" + Bytes(rgb), PixelLayout::Rgb, rgb},
        {"Pgm", "pgm", "P5 5 3 255 " + Bytes(grey), PixelLayout::Grey, grey},
        {"PamRgbAlpha", "pam",
         "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + Bytes(rgba),
         PixelLayout::Rgba, rgba},
        {"PamGreyAlpha", "pam",
         "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" +
             Bytes(greyAlpha),
         PixelLayout::GreyAlpha, greyAlpha},
    };
    // 16-bit samples v * 257 read back as v; maxval 15 scaled by 17.
    std::string deep;
    // v * 257 has the same value in both bytes (11 is 0x0B0B), so the order of the bytes does not
    // matter, and scaling by 255 / 65535 gives back exactly v.
    for (uint8_t v : rgb) deep += {static_cast<char>(v), static_cast<char>(v)};
    variants.push_back(
        {"Ppm16", "ppm", "P6 5 3 65535\n" + deep, PixelLayout::Rgb, rgb, "scaled to 8 bits"});
    std::string four;
    std::vector<uint8_t> fourExpected;
    for (uint8_t v : grey) {
        // With a maxval of 15 each sample still takes a whole byte. 11 stays 11 and must be read
        // as 187; 15 would become 255.
        four += static_cast<char>(v % 16);
        fourExpected.push_back(static_cast<uint8_t>(v % 16 * 17));
    }
    variants.push_back(
        {"PgmMaxval15", "pgm", "P5 5 3 15\n" + four, PixelLayout::Grey, fourExpected});
    return variants;
}

// ---- TIFF, through libtiff directly ----

struct TiffFields {
    // The defaults make an uncompressed 8-bit RGB file of one page in strips. TiffVariants fills
    // the members by position, so their order has to stay.
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t bits = 8;
    uint16_t samples = 3;
    bool alpha = false;
    bool premultiplied = false;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
    int pages = 1;
};

// Writes `samples` (8-bit, interleaved, top-down) as `fields` describes; 16-bit
// files get v * 257.
std::string TiffFile(const std::string& path, const TiffFields& fields,
                     const std::vector<uint8_t>& samples) {
    // Mode "w" empties an existing file, so one scratch path serves every variant in turn.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    // A function that returns a value cannot use ASSERT, so the expectation records the failure
    // and this return keeps the null handle from being used.
    if (tif == nullptr) return {};
    for (int page = 0; page < fields.pages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, fields.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, fields.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, fields.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, fields.planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, fields.compression);
        if (fields.alpha) {
            // Tells the reader what the sample after the colours is: associated means that the
            // colours were already multiplied by alpha.
            const uint16_t extra[] = {static_cast<uint16_t>(
                fields.premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA)};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (fields.photometric == PHOTOMETRIC_PALETTE) {
            // An 8-bit colour map has 256 entries of 16 bits per channel. The first six come from
            // kColours, scaled by 257, and the rest stay black.
            std::vector<uint16_t> red(256), green(256), blue(256);
            for (size_t i = 0; i < 6; ++i) {
                red[i] = static_cast<uint16_t>(kColours[i][0] * 257);
                green[i] = static_cast<uint16_t>(kColours[i][1] * 257);
                blue[i] = static_cast<uint16_t>(kColours[i][2] * 257);
            }
            TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        }
        // Interleaved data is one plane with all samples in it; separate data has one plane per
        // sample. The writing code below handles both by looping over `planes` rows of `perPlane`
        // samples.
        const uint16_t planes = fields.planar == PLANARCONFIG_CONTIG ? 1 : fields.samples;
        const size_t perPlane = fields.planar == PLANARCONFIG_CONTIG ? fields.samples : 1;
        const size_t bytes = fields.bits == 16 ? 2 : 1;
        // Rows of one plane, in the file's sample size.
        auto planeRow = [&](uint32_t y, uint16_t plane, uint32_t x0, uint32_t count) {
            std::vector<uint8_t> row(count * perPlane * bytes);
            for (uint32_t x = 0; x < count; ++x)
                for (size_t s = 0; s < perPlane; ++s) {
                    // Finds the sample in the interleaved input. With planes apart, the plane
                    // number stands in for the channel: y = 1, x = 2 in plane 1 of an RGB image is
                    // (5 + 2) * 3 + 1 = 22.
                    const size_t at = x0 + x < kWidth
                                          ? ((size_t{y} * kWidth + x0 + x) * fields.samples +
                                             (planes == 1 ? s : plane))
                                          : 0;
                    // Anything right of or below the picture is zero; only tiles, being larger
                    // than the picture, ask for it. The test on y also keeps `at` from being used
                    // past the end of `samples`.
                    const uint8_t v = x0 + x < kWidth && y < kHeight ? samples[at] : 0;
                    if (bytes == 2) {
                        // libtiff takes 16-bit samples in the machine's own byte order, hence a
                        // copy of the whole value and not byte by byte.
                        const uint16_t wide = static_cast<uint16_t>(v * 257);
                        std::memcpy(&row[(x * perPlane + s) * 2], &wide, 2);
                    } else {
                        row[x * perPlane + s] = v;
                    }
                }
            return row;
        };
        // TIFF tile sides are multiples of 16, so one 16 x 16 tile holds the whole 5 x 3 picture
        // and a reader must cut away the rest.
        if (fields.tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
            for (uint16_t p = 0; p < planes; ++p) {
                std::vector<uint8_t> tile;
                for (uint32_t y = 0; y < 16; ++y) {
                    const std::vector<uint8_t> row = planeRow(y, p, 0, 16);
                    tile.insert(tile.end(), row.begin(), row.end());
                }
                EXPECT_GE(TIFFWriteTile(tif, tile.data(), 0, 0, 0, p), 0);
            }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);  // two strips
            // Goes through each plane from its first row to its last, since compressed strips can
            // only be written in sequence.
            for (uint16_t p = 0; p < planes; ++p)
                for (uint32_t y = 0; y < kHeight; ++y) {
                    std::vector<uint8_t> row = planeRow(y, p, 0, kWidth);
                    EXPECT_GE(TIFFWriteScanline(tif, row.data(), y, p), 0);
                }
        }
        // Ends the page and starts an empty one, which is why all the tags are set again on every
        // pass of the loop.
        TIFFWriteDirectory(tif);
    }
    // Closing writes out what libtiff still holds, so it has to come before the file is read back.
    TIFFClose(tif);
    return ReadFileBytes(path);
}

// Writes each variant to `scratch` and keeps only its bytes. The set varies sample depth,
// compression, strips or tiles, planes, photometric kind, alpha and page count.
std::vector<Variant> TiffVariants(const std::string& scratch) {
    const std::vector<uint8_t> rgb = KnownSamples(3), grey = KnownSamples(1),
                               rgba = KnownSamples(4);
    const std::vector<uint8_t> greyAlpha = KnownSamples(2);
    std::vector<Variant> variants;
    // `samples` is what the file stores and `expected` what reading must give. They differ for
    // inverted grey, palette and premultiplied files.
    auto add = [&](const char* name, const TiffFields& fields, const std::vector<uint8_t>& samples,
                   PixelLayout layout, std::vector<uint8_t> expected, const char* notice = "") {
        variants.push_back(
            {name, "tif", TiffFile(scratch, fields, samples), layout, std::move(expected), notice});
    };
    add("TiffRgb8", {}, rgb, PixelLayout::Rgb, rgb);
    add("TiffRgb16Lzw",
        TiffFields{PHOTOMETRIC_RGB, 16, 3, false, false, PLANARCONFIG_CONTIG, COMPRESSION_LZW}, rgb,
        PixelLayout::Rgb, rgb, "16-bit samples scaled to 8 bits");
    add("TiffRgbaDeflateTiled",
        TiffFields{PHOTOMETRIC_RGB, 8, 4, true, false, PLANARCONFIG_CONTIG,
                   COMPRESSION_ADOBE_DEFLATE, true},
        rgba, PixelLayout::Rgba, rgba);
    add("TiffRgbPlanesApartPackBits",
        TiffFields{PHOTOMETRIC_RGB, 8, 3, false, false, PLANARCONFIG_SEPARATE,
                   COMPRESSION_PACKBITS},
        rgb, PixelLayout::Rgb, rgb);
    add("TiffGrey", TiffFields{PHOTOMETRIC_MINISBLACK, 8, 1}, grey, PixelLayout::Grey, grey);
    std::vector<uint8_t> inverted = grey;
    // The file holds the plain samples, but with white stored as zero they mean the opposite: a
    // stored 11 must be read as 244.
    for (uint8_t& v : inverted) v = static_cast<uint8_t>(255 - v);
    add("TiffGreyWhiteIsZero", TiffFields{PHOTOMETRIC_MINISWHITE, 8, 1}, grey, PixelLayout::Grey,
        inverted);
    add("TiffGrey16Tiled",
        TiffFields{PHOTOMETRIC_MINISBLACK, 16, 1, false, false, PLANARCONFIG_CONTIG,
                   COMPRESSION_NONE, true},
        grey, PixelLayout::Grey, grey);
    add("TiffGreyAlpha", TiffFields{PHOTOMETRIC_MINISBLACK, 8, 2, true}, greyAlpha,
        PixelLayout::GreyAlpha, greyAlpha);
    // The file stores indices, while the expected pixels are the colours they stand for.
    std::vector<uint8_t> indices;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            indices.push_back(static_cast<uint8_t>(IndexAt(x, y, 6)));
    add("TiffPalette8", TiffFields{PHOTOMETRIC_PALETTE, 8, 1}, indices, PixelLayout::Rgb,
        PalettePixels(6, false));
    // Premultiplied alpha: colours stored as c * a / 255, given back straight.
    std::vector<uint8_t> premultiplied = rgba, straight = rgba;
    // The straight values are worked out from the rounded stored ones, since that is all a reader
    // has. In the first pixel alpha 122 becomes 250; its second colour, 48, is stored as (12000 +
    // 127) / 255 = 47 and comes back as (11985 + 125) / 250 = 48.
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const uint32_t a =
            rgba[i + 3] | 0x80;  // no tiny alpha: straight values survive the round trip
        straight[i + 3] = premultiplied[i + 3] = static_cast<uint8_t>(a);
        for (size_t c = 0; c < 3; ++c) {
            premultiplied[i + c] = static_cast<uint8_t>((rgba[i + c] * a + 127) / 255);
            straight[i + c] = static_cast<uint8_t>((premultiplied[i + c] * 255u + a / 2) / a);
        }
    }
    add("TiffPremultipliedAlpha", TiffFields{PHOTOMETRIC_RGB, 8, 4, true, true}, premultiplied,
        PixelLayout::Rgba, straight, "premultiplied alpha converted to straight alpha");
    // Both pages hold the same picture, so it is the notice that shows the second page was seen.
    add("TiffTwoPages",
        TiffFields{PHOTOMETRIC_RGB, 8, 3, false, false, PLANARCONFIG_CONTIG, COMPRESSION_NONE,
                   false, 2},
        rgb, PixelLayout::Rgb, rgb, "holds 2 pages; only the first is read");
    return variants;
}

// ---- WebP, through libwebp directly (lossless: the pixels are exact) ----

std::vector<Variant> WebPVariants() {
    const std::vector<uint8_t> rgb = KnownSamples(3), rgba = KnownSamples(4);
    std::vector<Variant> variants;
    uint8_t* out = nullptr;
    // libwebp allocates the output; it is copied into the variant before WebPFree, after which
    // `out` is used again for the second picture.
    size_t size = WebPEncodeLosslessRGB(rgb.data(), kWidth, kHeight, kWidth * 3, &out);
    variants.push_back({"WebPLossless", "webp", std::string(reinterpret_cast<char*>(out), size),
                        PixelLayout::Rgb, rgb});
    WebPFree(out);
    // This call may alter the colours of fully transparent pixels. None of the alpha values from
    // KnownSamples(4) is zero, so the picture stays exact; other sample values would have to keep
    // to that.
    size = WebPEncodeLosslessRGBA(rgba.data(), kWidth, kHeight, kWidth * 4, &out);
    variants.push_back({"WebPLosslessAlpha", "webp",
                        std::string(reinterpret_cast<char*>(out), size), PixelLayout::Rgba, rgba});
    WebPFree(out);
    return variants;
}

// ---- TGA, byte by byte ----

// True colour, top-down, with a TGA 2.0 footer; `extension` is the
// extension area, if any.
std::string TgaFile(uint8_t bits, uint8_t alphaBits, const std::string& pixels,
                    const std::string& extension) {
    std::string file(18, '\0');
    file[2] = 2;  // true colour, stored
    // Only the low byte of each 16-bit dimension is set, enough for sizes up to 255.
    file[12] = static_cast<char>(kWidth);
    file[14] = static_cast<char>(kHeight);
    file[16] = static_cast<char>(bits);
    // Bit 0x20 puts the first row at the top; the low four bits give the number of alpha bits per
    // pixel.
    file[17] = static_cast<char>(0x20 | alphaBits);  // top-down
    file += pixels;
    // Counted from the start of the file, with 0 for no extension area. For the 32-bit variant it
    // is 18 + 60 = 78.
    const uint32_t extensionOffset = extension.empty() ? 0 : static_cast<uint32_t>(file.size());
    file += extension;
    Put(file, extensionOffset, 4);
    // The offset of the developer area, which is absent.
    Put(file, 0, 4);
    // The signature is 18 bytes including its final zero, and the explicit length keeps that zero
    // in the string.
    return file + std::string("TRUEVISION-XFILE.\0", 18);
}

std::vector<Variant> TgaVariants() {
    // 16 bits: an alpha bit, then red, green and blue at 5 bits each.
    std::string pixels;
    // Colours under alpha 0 are expected too: a reader must hand them on and not clear them.
    std::vector<uint8_t> rgba;
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
        const uint32_t red = (i * 7) % 32, green = (i * 13 + 5) % 32, blue = (i * 3 + 1) % 32;
        const uint32_t alpha = i % 2;
        Put(pixels, alpha << 15 | red << 10 | green << 5 | blue, 2);
        rgba.insert(rgba.end(), {Expand(red, 5), Expand(green, 5), Expand(blue, 5),
                                 static_cast<uint8_t>(alpha * 255)});
    }
    std::vector<Variant> variants = {
        {"Tga16Alpha", "tga", TgaFile(16, 1, pixels, ""), PixelLayout::Rgba, rgba}};
    // 32 bits whose extension area says the fourth byte holds no alpha.
    const std::vector<uint8_t> rgb = KnownSamples(3);
    pixels.clear();
    // The fourth byte runs 0, 3, 6 up to 42, so a reader that took it for alpha would give a
    // nearly transparent picture and the wrong layout.
    for (size_t i = 0; i < rgb.size(); i += 3)
        pixels += {static_cast<char>(rgb[i + 2]), static_cast<char>(rgb[i + 1]),
                   static_cast<char>(rgb[i]), static_cast<char>(i)};
    // An extension area of version 2.0 is 495 bytes long and begins with that length, low byte
    // first; its last byte says what the alpha data means.
    std::string extension(495, '\0');
    extension[0] = static_cast<char>(495 & 0xFF);
    extension[1] = static_cast<char>(495 >> 8);
    extension[494] = 0;  // attributes: no alpha data
    // The header claims 8 alpha bits while the extension area says there is no alpha; the
    // extension must win and the picture be read as RGB.
    variants.push_back({"Tga32ExtensionSaysNoAlpha", "tga", TgaFile(32, 8, pixels, extension),
                        PixelLayout::Rgb, rgb});
    return variants;
}

// ---- QOI, byte by byte ----

// Every kind of operation once: a colour, a small difference, a luma
// difference, a run, an index into the table of colours seen, then colours.
std::vector<Variant> QoiVariants() {
    std::string file = "qoif";
    for (uint32_t size : {kWidth, kHeight})
        file += {'\0', '\0', '\0', static_cast<char>(size)};  // big-endian
    file += {'\3', '\0'};                                     // RGB, sRGB
    // The first six pixels, decoded by hand from the five operations below; the run accounts for
    // two of them.
    std::vector<uint8_t> rgb = {10, 20, 30, 11, 18, 30, 18, 28, 44,
                                18, 28, 44, 18, 28, 44, 10, 20, 30};
    file += {'\xfe', 10, 20, 30};  // the colour
    // 0x72 is 01 11 00 10 in bits: the tag, then three differences stored with 2 added, so 3, 0
    // and 2 mean +1, -2 and 0. The pixel becomes (11, 18, 30).
    file += '\x72';                // red +1, green -2, blue 0
    // The low six bits of 0xaa are 42, less 32 is +10 for green. 0x5c holds 5 and 12, each less 8,
    // so red changes by 10 - 3 = 7 and blue by 10 + 4 = 14, giving (18, 28, 44).
    file += {'\xaa', '\x5c'};      // green +10, red 10 - 3, blue 10 + 4
    // The low six bits hold the run length less one, so 1 stands for two pixels.
    file += '\xc1';                // two more of the same
    // A colour's slot is (3r + 5g + 7b + 11a) % 64; here 30 + 100 + 210 + 2805 = 3145, which
    // leaves 9.
    file += '\x09';                // (10, 20, 30, 255) from its slot
    for (uint32_t i = 6; i < kWidth * kHeight; ++i) {
        const uint8_t c[3] = {static_cast<uint8_t>(i * 17), static_cast<uint8_t>(i * 29),
                              static_cast<uint8_t>(255 - i * 13)};
        file += {'\xfe', static_cast<char>(c[0]), static_cast<char>(c[1]), static_cast<char>(c[2])};
        rgb.insert(rgb.end(), c, c + 3);
    }
    // Seven zero bytes and a one end every QOI stream.
    file += std::string(7, '\0') + '\1';
    std::vector<Variant> variants = {{"QoiEveryOperation", "qoi", file, PixelLayout::Rgb, rgb}};
    // With alpha: the table starts all zero, so the first slot gives
    // transparent black before anything was stored there.
    file = file.substr(0, 12) + std::string("\4\0\0", 3);
    // The third byte appended to the header above is an index operation for slot 0, and this is
    // the pixel it must give.
    std::vector<uint8_t> rgba = {0, 0, 0, 0};
    // The other 14 pixels are full RGBA operations of five bytes, each with its own alpha,
    // wrapping at 256.
    for (uint32_t i = 1; i < kWidth * kHeight; ++i) {
        const uint8_t c[4] = {static_cast<uint8_t>(i * 17), static_cast<uint8_t>(i * 29),
                              static_cast<uint8_t>(255 - i * 13), static_cast<uint8_t>(i * 40)};
        file += '\xff';
        file.append(reinterpret_cast<const char*>(c), 4);
        rgba.insert(rgba.end(), c, c + 4);
    }
    file += std::string(7, '\0') + '\1';
    variants.push_back({"QoiRgbaFromTheEmptyTable", "qoi", file, PixelLayout::Rgba, rgba});
    return variants;
}

// ---- PNG, byte by byte ----

// RGB with a tRNS colour key: the first pixel's colour is transparent.
std::vector<Variant> PngVariants() {
    const std::vector<uint8_t> rgb = KnownSamples(3);
    std::string rows, key;
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < kHeight; ++y) {
        // Every PNG row starts with its filter byte, so the unpacked data is 3 * (1 + 15) = 48
        // bytes.
        rows += '\0';  // filter type: none
        rows.append(reinterpret_cast<const char*>(&rgb[y * kWidth * 3]), kWidth * 3);
    }
    // The key has 16 bits per channel, high byte first, even for 8-bit samples, hence the zero
    // before each value.
    for (int c = 0; c < 3; ++c) key += {'\0', static_cast<char>(rgb[static_cast<size_t>(c)])};
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgba.insert(rgba.end(), &rgb[i], &rgb[i] + 3);
        // Only the first pixel, (11, 48, 85), equals the key, since no sample value occurs twice
        // in `rgb`; the others must come out opaque.
        rgba.push_back(std::equal(&rgb[i], &rgb[i] + 3, rgb.begin()) ? 0 : 255);
    }
    // tRNS has to stand before the image data, so it goes in right after the header.
    return {{"PngColourKey", "png",
             WithChunkAfterHeader(Png(kWidth, kHeight, 8, 2, rows), "tRNS", key), PixelLayout::Rgba,
             rgba}};
}

// Both tests take their files from here, so a new group of variants added to this list is covered
// by each of them.
std::vector<Variant> AllVariants(const std::string& scratch) {
    std::vector<Variant> all = BmpVariants();
    for (auto more : {PnmVariants(), TiffVariants(scratch), WebPVariants(), PngVariants(),
                      TgaVariants(), QoiVariants()})
        all.insert(all.end(), more.begin(), more.end());
    return all;
}

// The known pixels as a PNG, written by libpng's simplified API.
std::string PngOf(PixelLayout layout, const std::vector<uint8_t>& pixels) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = kWidth;
    png.height = kHeight;
    png.format = layout == PixelLayout::Grey        ? PNG_FORMAT_GRAY
                 : layout == PixelLayout::GreyAlpha ? PNG_FORMAT_GA
                 : layout == PixelLayout::Rgb       ? PNG_FORMAT_RGB
                                                    : PNG_FORMAT_RGBA;
    // Without a buffer, libpng only reports the size needed. A row stride of 0 means that the rows
    // follow each other without padding.
    png_alloc_size_t size = 0;
    EXPECT_NE(png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr), 0);
    std::string bytes(size, '\0');
    EXPECT_NE(png_image_write_to_memory(&png, &bytes[0], &size, 0, pixels.data(), 0, nullptr), 0);
    bytes.resize(size);
    return bytes;
}

// Decodes straight from memory, with the format found from the content alone; `extension` plays no
// part.
TEST_F(ToolTest, EveryInputVariantGivesItsKnownPixels) {
    for (const Variant& v : AllVariants(Path("scratch.tif"))) {
        SCOPED_TRACE(v.name);
        const uint8_t* data = reinterpret_cast<const uint8_t*>(v.file.data());
        const std::optional<image_io::ImageFormat> format =
            image_io::DetectFormat(data, v.file.size());
        ASSERT_TRUE(format.has_value());
        image_io::Image image;
        image_io::Diagnostics diagnostics;
        ASSERT_TRUE(image_io::DecodeImage(data, v.file.size(), *format, image_io::ImageLimits(),
                                          image, diagnostics))
            << diagnostics.error;
        EXPECT_EQ(image.width, kWidth);
        EXPECT_EQ(image.height, kHeight);
        EXPECT_EQ(LayoutOf(image), v.layout);
        EXPECT_TRUE(Pixels(image) == v.pixels);
        // Only a notice that a variant names is looked for; other notices do not fail the test.
        if (!v.notice.empty()) {
            bool found = false;
            for (const std::string& notice : diagnostics.notices)
                found = found || notice.find(v.notice) != std::string::npos;
            EXPECT_TRUE(found) << "no notice \"" << v.notice << "\"";
        }
    }
}

// Runs the tool with the same options on the variant and on a PNG of its known pixels. Any
// difference between the outputs must come from reading, because everything after that is the
// same.
TEST_F(ToolTest, EveryInputVariantFiltersLikeTheSamePixelsAsPng) {
    for (const Variant& v : AllVariants(Path("scratch.tif"))) {
        SCOPED_TRACE(v.name);
        const std::string in = Path("in." + v.extension), reference = Path("reference.png");
        WriteFileBytes(in, v.file);
        WriteFileBytes(reference, PngOf(v.layout, v.pixels));
        const ToolResult result =
            RunTool({"apply", "-b", "9", "-c", "40", in, "-o", Path("out.png")});
        // out.png is written again for every variant, so a failed run must stop here, before the
        // previous variant's output is compared.
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const ToolResult expected =
            RunTool({"apply", "-b", "9", "-c", "40", reference, "-o", Path("expected.png")});
        ASSERT_EQ(expected.exitCode, 0) << expected.err;
        const image_io::Image written = LoadImage(Path("out.png"));
        // The output must also keep the input's layout: grey stays grey, and alpha is neither
        // added nor dropped.
        EXPECT_EQ(LayoutOf(written), v.layout);
        EXPECT_TRUE(Pixels(written) == Pixels(LoadImage(Path("expected.png"))));
    }
}

}  // namespace
