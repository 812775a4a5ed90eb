// TIFF reader through libtiff, on bytes in memory. The common layouts (grey,
// RGB, palette; 1 to 16 bits; strips or tiles; planes together or apart;
// alpha as an extra sample) are converted here, one strip or tile row at a
// time, straight into the image's rows. Anything else libtiff can render
// (CMYK, YCbCr without JPEG) goes through its RGBA interface. Rows come as
// stored, whatever the orientation; the image's orientation says how they
// are shown. Only the first page is read.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cmyk_colour.h"
#include "icc_profile.h"
#include "image_io.h"
#include "iptc.h"
#include "tiff_memory.h"
#include "tiff_text.h"

namespace image_io {

namespace {

// Decodes the first page of a TIFF held in memory into an Image. DecodeTiff opens it and runs
// Reader::Read, which fills a Source from the tags, refuses what cannot fit, allocates the image
// and then picks a path. Layouts that OwnLayout accepts go through ReadTiles or ReadStrips
// (ReadScanlines for large strips), which all hand rows to ConvertRow; the rest go through
// ReadThroughRgba. Source must be complete before a path starts, because the buffer sizes, plane
// counts and sample positions all come from it, and ConvertRow also relies on the palette, ink
// buffer and alpha plane prepared by Read.
struct Source {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT;
    uint16_t colourSamples = 0;  // 1 (grey, palette), 3 (RGB) or 4 (CMYK)
    bool alpha = false;
    bool premultiplied = false;
    bool tiled = false;
    uint32_t bandRows = 0;  // rows per strip, or tile length
    // Stays 0 for a file in strips.
    uint32_t tileWidth = 0;
};

// Converts a sample of `bits` bits to 8 bits, rounding to nearest.
inline uint8_t To8(uint32_t value, uint16_t bits) {
    if (bits == 8) return static_cast<uint8_t>(value);
    const uint32_t max = (1u << bits) - 1;
    // Half of `max` is added before dividing, to round. A 4-bit 7 gives (1785 + 7) / 15 = 119 and
    // a 16-bit 32768 gives 128. The largest product, 65535 * 255, fits easily in 32 bits.
    return static_cast<uint8_t>((value * 255u + max / 2) / max);
}

// Sample `index` of a packed row (MSB first for fewer than 8 bits; 16-bit
// samples are in host order, libtiff swaps them).
inline uint32_t SampleAt(const uint8_t* row, size_t index, uint16_t bits) {
    switch (bits) {
        case 8: return row[index];
        case 16: {
            uint16_t v;
            // Copied rather than read through a uint16_t pointer, as the byte buffer promises no
            // such type or alignment.
            std::memcpy(&v, row + 2 * index, 2);
            return v;
        }
        default: {
            // Meant for 1, 2 and 4 bits, which divide 8, so a sample never straddles two bytes.
            // The 4-bit sample 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, its low half.
            const size_t bit = index * bits;
            const uint32_t shift = 8 - bits - static_cast<uint32_t>(bit % 8);
            return (row[bit / 8] >> shift) & ((1u << bits) - 1);
        }
    }
}

// The state of one decode. DecodeTiff sets the pointers and the file size before it calls Read;
// the Reader owns none of what they point to, except that it closes `inks` itself.
struct Reader {
    TIFF* tif = nullptr;
    Source src;
    Image* image = nullptr;
    Diagnostics* diagnostics = nullptr;
    TiffMessages* messages = nullptr;
    uint64_t fileBytes = 0;
    // 256 entries are enough because OwnLayout accepts palette images of at most 8 bits.
    uint8_t palette[256][3] = {};  // B, G, R
    uint32_t paletteSize = 0;
    CmykConverter inks;           // CMYK's transform to sRGB
    // Sized by Read to four bytes per pixel of the full width before any CMYK row is converted.
    std::vector<uint8_t> inkRow;  // one row's C, M, Y, K bytes

    Reader() = default;
    // The destructor closes `inks`, so a copy would lead to a second Close for the same converter
    // state.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { inks.Close(); }  // libtiff reports errors by return, never by longjmp

    std::string LibraryError(const char* fallback) const { return messages->ErrorOr(fallback); }

    // Converts one row of the file: `planes[p]` points at the row's bytes of
    // plane p (one plane when contiguous), `x0`..`x0 + count` are the
    // pixels it holds.
    void ConvertRow(const uint8_t* const* planes, uint32_t y, uint32_t x0, uint32_t count) {
        // Rows hold three bytes per pixel in the order blue, green, red. Tiles start at their own
        // x0, so several calls together fill one row.
        uint8_t* out = image->Row(y) + size_t{3} * x0;
        uint8_t* alpha = src.alpha ? image->AlphaRow(y) + x0 : nullptr;
        const bool contig = src.planar == PLANARCONFIG_CONTIG;
        const uint16_t bits = src.bits;
        const size_t spp = src.samples;
        // Together, sample s of pixel x sits at x * spp + s in the only plane, where spp also
        // counts extra samples that are not used; apart, it is sample x of plane s.
        auto sample = [&](uint32_t x, uint16_t s) -> uint32_t {
            return contig ? SampleAt(planes[0], size_t{x} * spp + s, bits)
                          : SampleAt(planes[s], x, bits);
        };
        const bool cmyk = src.colourSamples == 4;
        if (cmyk) {
            uint8_t* ink = inkRow.data();
            // The inks are gathered for the whole row and converted in one call; the loop below
            // then has only the alpha left to do for CMYK.
            for (uint32_t x = 0; x < count; ++x)
                for (uint16_t s = 0; s < 4; ++s) *ink++ = To8(sample(x, s), bits);
            inks.Convert(inkRow.data(), out, count);
        }
        for (uint32_t x = 0; x < count; ++x, out += 3) {
            if (cmyk) {
                // converted above
            } else if (src.photometric == PHOTOMETRIC_PALETTE) {
                // A sample of `bits` bits cannot pass the 2^bits colours.
                std::memcpy(out, palette[sample(x, 0)], 3);
            } else if (src.colourSamples == 1) {
                uint8_t v = To8(sample(x, 0), bits);
                // Here 0 means white, so the scaled value is inverted: a 1-bit 0 becomes 255.
                if (src.photometric == PHOTOMETRIC_MINISWHITE) v = static_cast<uint8_t>(255 - v);
                out[0] = out[1] = out[2] = v;
            } else {
                // The file stores red first and the image blue first, hence the reversed order.
                out[2] = To8(sample(x, 0), bits);
                out[1] = To8(sample(x, 1), bits);
                out[0] = To8(sample(x, 2), bits);
            }
            if (alpha != nullptr) {
                // Alpha is the sample right after the colours, as Read only accepts the first
                // extra sample for it.
                const uint8_t a = To8(sample(x, src.colourSamples), bits);
                alpha[x] = a;
                if (src.premultiplied) {
                    for (int c = 0; c < 3; ++c) {
                        // Undoes the multiplication with rounding: with alpha 128 a stored 64
                        // becomes (16320 + 64) / 128 = 128. Alpha 0 gives black instead of a
                        // division by zero, and a colour above its alpha is held at 255.
                        const uint32_t v = a == 0 ? 0 : (out[c] * 255u + a / 2) / a;
                        out[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
                    }
                }
            }
        }
    }

    // Planes read: one when the samples lie together, else those of the
    // colour and alpha (further extra samples are skipped).
    uint16_t PlanesUsed() const {
        return src.planar == PLANARCONFIG_CONTIG
                   ? 1
                   : static_cast<uint16_t>(src.colourSamples + (src.alpha ? 1 : 0));
    }

    // A strip or tile buffer no larger than the image itself could need:
    // the tags may claim strips or tiles far beyond it.
    bool BufferFits(tmsize_t bytes, const char* what) {
        // 16 MiB plus 16 bytes per pixel. The latter is the most a pixel of an own layout can
        // take, 8 samples of 16 bits; the fixed part leaves room for small images in large tiles.
        const uint64_t bound = (uint64_t{16} << 20) + uint64_t{16} * src.width * src.height;
        if (bytes > 0 && static_cast<uint64_t>(bytes) <= bound) return true;
        diagnostics->error = std::string("invalid TIFF: ") + what + " of " + std::to_string(bytes) +
                             " bytes for a " + std::to_string(src.width) + " x " +
                             std::to_string(src.height) + " image";
        return false;
    }

    // Strips larger than this are read a row at a time instead of whole: a
    // file of one huge strip (a small file may declare one) then costs a
    // row, not a second copy of the image.
    static constexpr tmsize_t kMaxStripBuffer = tmsize_t{4} << 20;

    // Reads one row of each plane at a time, so the buffers hold a single row however long the
    // strips are. ReadStrips switches to this after its own checks of the layout.
    bool ReadScanlines() {
        const uint16_t planes = PlanesUsed();
        const tmsize_t rowBytes = TIFFScanlineSize(tif);
        if (rowBytes <= 0 || !BufferFits(rowBytes * planes, "rows")) return false;
        std::vector<std::vector<uint8_t>> buffers(
            planes, std::vector<uint8_t>(static_cast<size_t>(rowBytes)));
        std::vector<const uint8_t*> rows(planes);
        for (uint32_t y = 0; y < src.height; ++y) {
            for (uint16_t p = 0; p < planes; ++p) {
                if (TIFFReadScanline(tif, buffers[p].data(), y, p) < 0) {
                    diagnostics->error = LibraryError("TIFF strip data is damaged or truncated");
                    return false;
                }
                rows[p] = buffers[p].data();
            }
            ConvertRow(rows.data(), y, 0, src.width);
            // Passes on how many bytes of the image are finished, counted from its first row.
            image->rows.Reached(size_t{y + 1} * image->stride);
        }
        return true;
    }

    // Decodes a whole strip of every plane, then converts its rows. Relies on Read having set
    // bandRows between 1 and the image height.
    bool ReadStrips() {
        const uint16_t planes = PlanesUsed();
        // With planes apart, libtiff numbers all strips of plane 0 first, then those of plane 1,
        // and so on. The division uses all samples, not just the planes read, since skipped planes
        // have strips too. With 3 planes, 100 rows and 40 rows per strip there are 9 strips, 3 per
        // plane, and strip 1 of plane 2 is number 7.
        const uint32_t stripsPerPlane =
            TIFFNumberOfStrips(tif) / (src.planar == PLANARCONFIG_CONTIG ? 1 : src.samples);
        const tmsize_t stripSize = TIFFStripSize(tif);
        const tmsize_t rowBytes = TIFFScanlineSize(tif);
        if (stripSize <= 0 || rowBytes <= 0) {
            diagnostics->error = LibraryError("invalid TIFF strip layout");
            return false;
        }
        if (!BufferFits(stripSize * planes, "strips")) return false;
        // The limit counts all planes together. An 8-bit RGB row of 3000 pixels takes 9000 bytes,
        // so strips of up to 466 rows are read whole and longer ones row by row.
        if (stripSize * planes > kMaxStripBuffer) return ReadScanlines();
        std::vector<std::vector<uint8_t>> buffers(
            planes, std::vector<uint8_t>(static_cast<size_t>(stripSize)));
        std::vector<const uint8_t*> rows(planes);
        for (uint32_t strip = 0; strip < stripsPerPlane; ++strip) {
            const uint32_t y0 = strip * src.bandRows;
            if (y0 >= src.height) break;
            // The last strip may reach past the image: 100 rows in strips of 40 leave 20 for the
            // third.
            const uint32_t count = src.height - y0 < src.bandRows ? src.height - y0 : src.bandRows;
            for (uint16_t p = 0; p < planes; ++p) {
                const tmsize_t want = rowBytes * count;
                const tmsize_t got =
                    TIFFReadEncodedStrip(tif, strip + p * stripsPerPlane, buffers[p].data(), want);
                // Only the rows inside the image are asked for, and anything less is an error.
                // libtiff's failure value of -1 is caught by the same test, as `want` is positive.
                if (got < want) {
                    diagnostics->error = LibraryError("TIFF strip data is damaged or truncated");
                    return false;
                }
            }
            for (uint32_t r = 0; r < count; ++r) {
                for (uint16_t p = 0; p < planes; ++p) rows[p] = buffers[p].data() + r * rowBytes;
                ConvertRow(rows.data(), y0 + r, 0, src.width);
            }
            image->rows.Reached(size_t{y0 + count} * image->stride);
        }
        // The loop also ends when the file runs out of strips. Rows never filled must not pass for
        // image data, so this fails the read: 2 strips of 40 rows hold only 80 of 100.
        if (uint64_t{stripsPerPlane} * src.bandRows < src.height) {
            diagnostics->error = "invalid TIFF: the strips hold " +
                                 std::to_string(uint64_t{stripsPerPlane} * src.bandRows) + " of " +
                                 std::to_string(src.height) + " rows";
            return false;
        }
        return true;
    }

    // Walks the tiles row by row and from left to right, converting each tile before the next
    // overwrites the buffers. Image rows are therefore complete only after a whole row of tiles,
    // which is when they are reported.
    bool ReadTiles() {
        const uint16_t planes = PlanesUsed();
        const tmsize_t tileSize = TIFFTileSize(tif);
        const tmsize_t tileRowBytes = TIFFTileRowSize(tif);
        // Both loops step by the tile's sides, so a zero here would keep them from ever ending.
        if (tileSize <= 0 || tileRowBytes <= 0 || src.tileWidth == 0 || src.bandRows == 0) {
            diagnostics->error = LibraryError("invalid TIFF tile layout");
            return false;
        }
        if (!BufferFits(tileSize * planes, "tiles")) return false;
        std::vector<std::vector<uint8_t>> buffers(
            planes, std::vector<uint8_t>(static_cast<size_t>(tileSize)));
        std::vector<const uint8_t*> rows(planes);
        for (uint32_t y0 = 0; y0 < src.height; y0 += src.bandRows) {
            const uint32_t count = src.height - y0 < src.bandRows ? src.height - y0 : src.bandRows;
            for (uint32_t x0 = 0; x0 < src.width; x0 += src.tileWidth) {
                // Tiles at the right and bottom edges are padded. For a width of 100 and tiles of
                // 64, the second tile yields 36 pixels per row.
                const uint32_t across =
                    src.width - x0 < src.tileWidth ? src.width - x0 : src.tileWidth;
                for (uint16_t p = 0; p < planes; ++p) {
                    const ttile_t tile = TIFFComputeTile(tif, x0, y0, 0, p);
                    // A tile is stored at full size even at the edges, so the whole of it is
                    // required, padding included.
                    if (TIFFReadEncodedTile(tif, tile, buffers[p].data(), tileSize) < tileSize) {
                        diagnostics->error = LibraryError("TIFF tile data is damaged or truncated");
                        return false;
                    }
                }
                for (uint32_t r = 0; r < count; ++r) {
                    for (uint16_t p = 0; p < planes; ++p)
                        rows[p] = buffers[p].data() + r * tileRowBytes;
                    ConvertRow(rows.data(), y0 + r, x0, across);
                }
            }
            image->rows.Reached(size_t{y0 + count} * image->stride);
            // Stops before y0 would wrap round to the top of the image. The next y0 would lie
            // beyond any 32-bit height, so no row is lost.
            if (y0 > UINT32_MAX - src.bandRows) break;
        }
        return true;
    }

    // libtiff's general path: bands of packed ABGR rendered in the top-down order.
    bool ReadThroughRgba() {
        // libtiff's RGBA functions expect an error buffer of 1024 characters.
        char message[1024] = {};
        if (!TIFFRGBAImageOK(tif, message)) {
            diagnostics->error = OneLine(std::string("unsupported TIFF layout: ") + message);
            return false;
        }
        TIFFRGBAImage rgba;
        if (!TIFFRGBAImageBegin(&rgba, tif, 0, message)) {
            diagnostics->error = OneLine(std::string("unsupported TIFF layout: ") + message);
            return false;
        }
        // The file's own orientation asked for: libtiff then flips nothing,
        // and the rows come in stored order like those of the own layouts.
        rgba.req_orientation = src.orientation;
        const bool alpha = rgba.alpha != 0;
        if (alpha) image->alpha.resize(size_t{src.width} * src.height);
        // A band normally matches a strip or a row of tiles, so that one call renders whole ones.
        // Tile length is not clamped by Read, hence the tests for 0 and for more than the height.
        uint32_t band = src.bandRows == 0 || src.bandRows > src.height ? src.height : src.bandRows;
        // Keeps tall bands of wide images from needing a second full-size copy. At 5000 pixels
        // across, a band of 1000 rows is 5000000 pixels, above 2^22, and drops to 256 rows.
        if (band > 256 && uint64_t{band} * src.width > (uint64_t{1} << 22)) band = 256;
        bool ok = true;
        try {
            std::vector<uint32_t> pixels(size_t{src.width} * band);
            for (uint32_t y0 = 0; y0 < src.height && ok; y0 += band) {
                const uint32_t count = src.height - y0 < band ? src.height - y0 : band;
                // The offset tells libtiff which row of the image the band starts at, while the
                // pixel buffer is filled from its beginning again.
                rgba.row_offset = static_cast<int>(y0);
                rgba.col_offset = 0;
                if (!TIFFRGBAImageGet(&rgba, pixels.data(), src.width, count)) {
                    diagnostics->error = LibraryError("TIFF image data is damaged or truncated");
                    ok = false;
                    break;
                }
                for (uint32_t r = 0; r < count; ++r) {
                    const uint32_t* in = pixels.data() + size_t{r} * src.width;
                    uint8_t* out = image->Row(y0 + r);
                    uint8_t* a = alpha ? image->AlphaRow(y0 + r) : nullptr;
                    for (uint32_t x = 0; x < src.width; ++x, out += 3) {
                        out[0] = static_cast<uint8_t>(TIFFGetB(in[x]));
                        out[1] = static_cast<uint8_t>(TIFFGetG(in[x]));
                        out[2] = static_cast<uint8_t>(TIFFGetR(in[x]));
                        if (a == nullptr) continue;
                        // The RGBA interface always premultiplies.
                        const uint32_t av = TIFFGetA(in[x]);
                        a[x] = static_cast<uint8_t>(av);
                        for (int c = 0; c < 3; ++c) {
                            // The same rounding, clamping and black for alpha 0 as in ConvertRow,
                            // so both paths give straight alpha alike.
                            const uint32_t v = av == 0 ? 0 : (out[c] * 255u + av / 2) / av;
                            out[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
                        }
                    }
                }
                // Guards against y0 wrapping, as in ReadTiles.
                if (y0 > UINT32_MAX - band) break;
            }
        } catch (...) {
            // Releases libtiff's rendering state while the file is still open, then lets
            // DecodeTiff's handler turn a lack of memory into an error.
            TIFFRGBAImageEnd(&rgba);
            throw;
        }
        TIFFRGBAImageEnd(&rgba);
        if (ok && src.photometric == PHOTOMETRIC_SEPARATED)
            diagnostics->notices.push_back("inks converted to RGB by libtiff, without a profile");
        return ok;
    }

    // Fills `palette` for ConvertRow, so it has to run before any pixel is read. OwnLayout must
    // have limited the bits to 8 first, or the table would overflow.
    bool ReadPalette() {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || red == nullptr) {
            diagnostics->error = "invalid TIFF: palette image without a colour map";
            return false;
        }
        // The colour map holds one entry for every value a sample can take: 16 for 4 bits.
        paletteSize = 1u << src.bits;
        image->indexedColours = paletteSize;
        // The image counts as grey only if every entry has equal blue, green and red after
        // scaling, including entries no pixel uses.
        bool grey = true;
        for (uint32_t i = 0; i < paletteSize; ++i) {
            // Scales 16 bits to 8 with rounding: 0x8080 gives 128 and 65535 gives 255.
            palette[i][0] = static_cast<uint8_t>((blue[i] * 255u + 32767) / 65535);
            palette[i][1] = static_cast<uint8_t>((green[i] * 255u + 32767) / 65535);
            palette[i][2] = static_cast<uint8_t>((red[i] * 255u + 32767) / 65535);
            if (palette[i][0] != palette[i][1] || palette[i][1] != palette[i][2]) grey = false;
        }
        image->grey = grey;
        return true;
    }

    // Whether the file is large enough for the samples it declares, where
    // the compression bounds how far they shrink: PackBits at most 64:1 (a
    // run of 128 bytes in 2), LZW at most 3641:1 (a code of 9 bits or more
    // stands for 4096 bytes at most), deflate 1032:1. Checked before the
    // image or a strip buffer is allocated.
    bool CheckDataFits(uint16_t compression) {
        uint64_t ratio = 0;
        const char* why = "";
        switch (compression) {
            case COMPRESSION_NONE: ratio = 1, why = "uncompressed samples"; break;
            case COMPRESSION_PACKBITS: ratio = 64, why = "PackBits compresses at most 64:1"; break;
            case COMPRESSION_LZW: ratio = 3641, why = "LZW compresses at most 3641:1"; break;
            case COMPRESSION_ADOBE_DEFLATE:
            case COMPRESSION_DEFLATE:
                ratio = kDeflateMaxRatio, why = "deflate compresses at most 1032:1";
                break;
            default: return true;  // no bound worth checking
        }
        const bool contig = src.planar == PLANARCONFIG_CONTIG;
        // Each row is padded to whole bytes: 10 pixels of one 1-bit sample take (10 + 7) / 8 = 2.
        // With planes apart this is the row of one plane, and the next line multiplies by their
        // number.
        const uint64_t rowBytes =
            (uint64_t{src.width} * src.bits * (contig ? src.samples : 1) + 7) / 8;
        const uint64_t decoded = rowBytes * src.height * (contig ? 1 : src.samples);
        // For 100 x 50 pixels of 8-bit RGB, `decoded` is 15000 bytes, so PackBits needs at least
        // 15000 / 64 = 234. An empty text means the file is large enough.
        diagnostics->error = CheckFileHolds(fileBytes, decoded / ratio, src.width, src.height, why);
        return diagnostics->error.empty();
    }

    // True when the layout is one ConvertRow handles.
    bool OwnLayout() const {
        // Signed and floating-point samples are left to libtiff, as To8 treats every value as
        // unsigned. A format stored as undefined is read as unsigned.
        if (src.sampleFormat != SAMPLEFORMAT_UINT && src.sampleFormat != SAMPLEFORMAT_VOID)
            return false;
        const uint16_t b = src.bits;
        // These are the widths SampleAt can unpack.
        if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16) return false;
        switch (src.photometric) {
            case PHOTOMETRIC_MINISBLACK:
            case PHOTOMETRIC_MINISWHITE: return src.colourSamples == 1;
            case PHOTOMETRIC_PALETTE: return src.colourSamples == 1 && b <= 8;
            case PHOTOMETRIC_RGB: return src.colourSamples == 3 && b >= 8;
            // Other ink sets arrive here with colourSamples 1, set by Read, and so go to libtiff.
            case PHOTOMETRIC_SEPARATED: return src.colourSamples == 4 && b >= 8;
            default: return false;
        }
    }

    // Copies profile, XMP, IPTC, texts and resolution into the image. The pointers libtiff hands
    // out belong to the open file, hence the copies. A block larger than maxMetadataBytes is
    // skipped without failing the read.
    void ReadMetadata(const ImageLimits& limits) {
        Metadata& metadata = image->metadata;
        uint32_t length = 0;
        void* bytes = nullptr;
        if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &bytes) && bytes != nullptr &&
            length > 0 && length <= limits.maxMetadataBytes)
            metadata.iccProfile.assign(static_cast<const char*>(bytes), length);
        length = 0;
        bytes = nullptr;
        if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &length, &bytes) && bytes != nullptr &&
            length > 0 && length <= limits.maxMetadataBytes)
            metadata.xmp.assign(static_cast<const char*>(bytes), length);
        length = 0;
        bytes = nullptr;
        if (TIFFGetField(tif, TIFFTAG_PHOTOSHOP, &length, &bytes) && bytes != nullptr &&
            length > 0 && length <= limits.maxMetadataBytes) {
            // The Photoshop block is kept whole. The branch below also runs when that block is
            // empty or over the limit, not just when it is absent.
            metadata.iptc.assign(static_cast<const char*>(bytes), length);
        } else {
            // IPTC on its own (the IPTC-NAA tag): one Photoshop resource of
            // it. libtiff gives the field as bytes, whatever type it is stored as.
            length = 0;
            bytes = nullptr;
            if (TIFFGetField(tif, TIFFTAG_RICHTIFFIPTC, &length, &bytes) && bytes != nullptr &&
                length > 0 && length <= limits.maxMetadataBytes)
                metadata.iptc = IptcResource(std::string(static_cast<const char*>(bytes), length));
        }
        char* description = nullptr;
        if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description != nullptr &&
            *description != '\0')
            metadata.comments.push_back(description);
        for (const TiffTextTag& tag : kTiffTextTags) {
            char* text = nullptr;
            if (TIFFGetField(tif, tag.tag, &text) && text != nullptr && *text != '\0')
                metadata.text.push_back({tag.keyword, text});
        }
        float x = 0, y = 0;
        uint16_t unit = RESUNIT_INCH;
        // Both directions must be present and in range. A NaN fails the comparisons too, so it
        // cannot reach the metadata.
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) &&
            TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && x > 0 && y > 0 && x < 1e7f && y < 1e7f) {
            TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
            metadata.resolution.x = x;
            metadata.resolution.y = y;
            // Every unit other than centimetre and none is taken as inch, which is also the
            // default when the tag is absent.
            metadata.resolution.unit = unit == RESUNIT_CENTIMETER ? Resolution::Unit::PerCentimetre
                                       : unit == RESUNIT_NONE     ? Resolution::Unit::None
                                                                  : Resolution::Unit::PerInch;
        }
        uint64_t exifOffset = 0;
        if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset) && exifOffset != 0)
            diagnostics->notices.push_back("TIFF EXIF directory not read, left out");
    }

    // Gathers the tags into `src`, then checks, allocates and reads. The order carries weight:
    // dimensions are checked before sizes are computed from them, and the file size before the
    // image is allocated.
    bool Read(const ImageLimits& limits) {
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &src.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &src.height);
        diagnostics->error = CheckDimensions(src.width, src.height, limits);
        if (!diagnostics->error.empty()) return false;
        // The defaulted calls supply TIFF's standard values for absent tags, here 1 bit and 1
        // sample.
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &src.bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &src.samples);
        // The upper limit also bounds the bytes per pixel that BufferFits reckons with.
        if (src.samples == 0 || src.samples > 8) {
            diagnostics->error = "unsupported TIFF: " + std::to_string(src.samples) +
                                 " samples per pixel (1 to 8 are read)";
            return false;
        }
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &src.planar);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &src.sampleFormat);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &src.orientation);
        // The valid values run from 1 to 8; others are treated as top-left. ReadThroughRgba passes
        // the value on to libtiff, so it is settled here.
        if (src.orientation < ORIENTATION_TOPLEFT || src.orientation > ORIENTATION_LEFTBOT)
            src.orientation = ORIENTATION_TOPLEFT;
        image->metadata.orientation = src.orientation;
        // Without the tag the colour model is inferred from the sample count: three or more are
        // read as RGB, fewer as grey with 0 as black.
        if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &src.photometric))
            src.photometric = src.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        if (compression != COMPRESSION_NONE && !TIFFIsCODECConfigured(compression)) {
            const TIFFCodec* codec = TIFFFindCODEC(compression);
            // The string made by std::to_string lives until the end of this statement, so its
            // c_str() is still valid when it is appended.
            diagnostics->error =
                std::string("unsupported TIFF compression ") +
                (codec != nullptr ? codec->name : std::to_string(compression).c_str());
            return false;
        }
        // JPEG-compressed YCbCr: libjpeg converts to RGB itself.
        if (src.photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
            // Has to come before the strip and tile sizes are asked for, since libtiff then
            // reports them for full RGB samples rather than subsampled YCbCr. From here on the
            // file is handled like any RGB one.
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            src.photometric = PHOTOMETRIC_RGB;
        }
        uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        const bool cmyk =
            src.photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK && src.samples >= 4;
        // Everything that is neither RGB nor CMYK gets 1, which OwnLayout accepts only for grey
        // and palette images.
        src.colourSamples = src.photometric == PHOTOMETRIC_RGB ? 3 : cmyk ? 4 : 1;
        uint16_t extraCount = 0;
        uint16_t* extra = nullptr;
        TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
        // Only the first extra sample is considered, and only when it is declared as alpha; one of
        // unspecified meaning is skipped. The count test makes sure that a sample exists after the
        // colours.
        if (src.samples > src.colourSamples && extraCount > 0 && extra != nullptr &&
            (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
            src.alpha = true;
            src.premultiplied = extra[0] == EXTRASAMPLE_ASSOCALPHA;
        }
        src.tiled = TIFFIsTiled(tif) != 0;
        if (src.tiled) {
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &src.tileWidth);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &src.bandRows);
        } else {
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &src.bandRows);
            // A file without the tag gets libtiff's default, a huge number that means a single
            // strip; clamping makes that the image height. Afterwards ReadStrips can multiply by
            // it and compare with it.
            if (src.bandRows == 0 || src.bandRows > src.height) src.bandRows = src.height;
        }
        // The tags can contradict each other: an RGB image that declares one sample would make
        // ConvertRow read two that are not there.
        const bool own = OwnLayout() && src.samples >= src.colourSamples + (src.alpha ? 1 : 0);
        if (!CheckDataFits(compression)) return false;
        if (!image->Allocate(src.width, src.height)) {
            diagnostics->error = "out of memory";
            return false;
        }
        // A palette image is left out here because ReadPalette decides it from the colours.
        image->grey = own && src.colourSamples == 1 && src.photometric != PHOTOMETRIC_PALETTE;
        // Grey of few bits has a known number of shades, 16 for 4 bits.
        if (image->grey && src.bits < 8) image->indexedColours = 1u << src.bits;
        bool ok;
        if (own && src.colourSamples == 4) {
            // The profile comes before the pixels: it says what the inks are.
            ReadMetadata(limits);
            inkRow.resize(size_t{src.width} * 4);
            if (!inks.Open(image->metadata.iccProfile, false)) {
                diagnostics->error = "out of memory";
                return false;
            }
        }
        if (own) {
            // Palette and alpha plane must be ready before the pixels are read, since ConvertRow
            // looks colours up in the one and writes to the other.
            if (src.photometric == PHOTOMETRIC_PALETTE && !ReadPalette()) return false;
            if (src.alpha) image->alpha.resize(size_t{src.width} * src.height);
            ok = src.tiled ? ReadTiles() : ReadStrips();
        } else {
            ok = ReadThroughRgba();
        }
        if (!ok) return false;
        if (src.premultiplied)
            diagnostics->notices.push_back("premultiplied alpha converted to straight alpha");
        if (src.bits == 16) diagnostics->notices.push_back("16-bit samples scaled to 8 bits");
        if (src.colourSamples == 4) {
            diagnostics->notices.push_back(
                std::string("CMYK converted to sRGB through ") +
                (inks.usedOwnProfile ? "its ICC profile" : "the default CMYK profile"));
        } else {
            ReadMetadata(limits);
        }
        if (IsProfileFor(image->metadata.iccProfile, "CMYK")) {
            // It describes the inks, not the sRGB pixels made from them.
            image->metadata.iccProfile.clear();
            if (src.colourSamples != 4)
                diagnostics->notices.push_back("CMYK ICC profile left out: the pixels are now RGB");
        }
        const tdir_t pages = TIFFNumberOfDirectories(tif);
        if (pages > 1)
            diagnostics->notices.push_back("the TIFF file holds " + std::to_string(pages) +
                                           " pages; only the first is read");
        return true;
    }
};

}  // namespace

// Owns the libtiff handle and everything it depends on for the length of one decode. When it
// returns false, the error says why and the image may already hold some converted rows.
bool DecodeTiff(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
                Diagnostics& diagnostics) {
    image = Image();
    // A null pointer is treated as an empty file.
    if (data == nullptr) size = 0;
    // The messages and the memory source are declared outside the try block so that they are still
    // alive when TIFFClose runs at the end.
    TiffMessages messages;
    TiffMemory memory;
    memory.readData = data;
    memory.size = size;
    TIFF* tif = nullptr;
    bool ok = false;
    try {
        tif = OpenTiffMemory(memory, "r", limits.maxDecoderMemory, messages);
        if (tif == nullptr) {
            diagnostics.error = messages.ErrorOr("not a readable TIFF file");
            return false;
        }
        // Local to the try block, so its destructor closes the ink converter before the file is
        // closed, also when an exception leaves the block.
        Reader reader;
        reader.tif = tif;
        reader.image = &image;
        reader.diagnostics = &diagnostics;
        reader.messages = &messages;
        reader.fileBytes = size;
        ok = reader.Read(limits);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        ok = false;
    }
    // Reached after success, failure and a lack of memory alike; only a file that never opened has
    // nothing to close.
    if (tif != nullptr) TIFFClose(tif);
    return ok;
}

}  // namespace image_io
