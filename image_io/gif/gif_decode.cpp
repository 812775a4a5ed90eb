// GIF reader through giflib: the first frame on the logical screen, its
// colour map (local, else global) applied, interlaced rows put in place, the
// transparent index as alpha. The frames after it are counted, their LZW
// data skipped undecoded, and a notice names the count. Comments are kept.
#include <gif_lib.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image_io.h"

namespace image_io {

namespace {

// Decodes a GIF held in memory to BGR rows, with alpha where pixels are transparent or the screen
// is left uncovered. giflib pulls its bytes through ReadFromMemory, which moves the position in
// MemoryInput; ReadGif also uses that position to judge how much data is left. Records are read
// strictly in file order: extensions up to the first image, that image's lines, then whatever
// follows. ReadExtension serves both stretches, collecting comments and the transparent index.
// DecodeGif wraps the whole in a fresh image and turns a failed allocation into an error.
struct MemoryInput {
    const uint8_t* data;
    size_t size;
    size_t at;
};

// giflib's read callback. It returns the number of bytes copied, which is less than wanted near
// the end of the data; giflib takes such a short count as a failed read. With 10 bytes left and 16
// wanted, it copies 10 and returns 10. A negative request copies nothing.
int ReadFromMemory(GifFileType* gif, GifByteType* into, int wanted) {
    MemoryInput& input = *static_cast<MemoryInput*>(gif->UserData);
    const size_t left = input.size - input.at;
    const size_t count = wanted < 0                           ? 0
                         : static_cast<size_t>(wanted) < left ? static_cast<size_t>(wanted)
                                                              : left;
    std::memcpy(into, input.data + input.at, count);
    input.at += count;
    return static_cast<int>(count);
}

// GifErrorString gives null for codes it doesn't know, and building a std::string from null is
// undefined, so the number is reported instead.
std::string GifError(int code) {
    const char* text = GifErrorString(code);
    return text != nullptr ? std::string(text)
                           : "invalid GIF data (giflib error " + std::to_string(code) + ")";
}

// Closes the decoder on every path.
struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int ignored = 0;
        if (gif != nullptr) DGifCloseFile(gif, &ignored);
    }
};

// What the extensions before an image said.
struct Extensions {
    int transparent = NO_TRANSPARENT_COLOR;
    bool xmp = false;
};

// Reads one extension to its end, so that the next DGifGetRecordType starts on a record boundary.
// giflib hands over each sub-block with its length in the first byte and the data after it, and a
// null block marks the end. Returns false on a read error, in which case a comment gathered so far
// is dropped.
bool ReadExtension(GifFileType* gif, Extensions& extensions, Metadata& metadata) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    std::string comment;
    bool first = true;
    while (block != nullptr) {
        const size_t length = block[0];
        // The control block and the XMP marker are looked for in the first sub-block, since the
        // ones after it carry other data. A later control block overwrites the transparent index
        // of an earlier one, so the last before the image counts.
        if (code == GRAPHICS_EXT_FUNC_CODE && first && length >= 4) {
            GraphicsControlBlock gcb;
            if (DGifExtensionToGCB(length, block + 1, &gcb) == GIF_OK)
                extensions.transparent = gcb.TransparentColor;
        } else if (code == COMMENT_EXT_FUNC_CODE) {
            // A sub-block holds at most 255 bytes, so a longer comment arrives in pieces: 600
            // bytes come as 255, 255 and 90 and are joined into one string here.
            comment.append(reinterpret_cast<const char*>(block + 1), length);
        } else if (code == APPLICATION_EXT_FUNC_CODE && first && length == 11 &&
                   std::memcmp(block + 1, "XMP DataXMP", 11) == 0) {
            extensions.xmp = true;
        }
        first = false;
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
    if (!comment.empty()) metadata.comments.push_back(comment);
    return true;
}

// Skips one image's LZW data without decoding it.
bool SkipImageData(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
    while (block != nullptr)
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    return true;
}

bool ReadGif(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
             Diagnostics& diagnostics) {
    std::string& error = diagnostics.error;
    MemoryInput input = {data, size, 0};
    int code = 0;
    // The closer is declared after input, so it is destroyed first and giflib is closed while the
    // memory it reads from still exists. DGifOpen already reads the header through the callback,
    // so the screen size is known from here on.
    GifCloser closer{DGifOpen(&input, ReadFromMemory, &code)};
    GifFileType* gif = closer.gif;
    if (gif == nullptr) {
        error = GifError(code);
        return false;
    }
    const uint32_t width = static_cast<uint32_t>(gif->SWidth);
    const uint32_t height = static_cast<uint32_t>(gif->SHeight);
    error = CheckDimensions(width, height, limits);
    if (!error.empty()) return false;

    Extensions extensions;
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    // Stops at the first image or at the trailer. The extensions on the way have to be read in
    // full, because the transparent index that applies to the first frame stands in front of it.
    do {
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
            error = GifError(gif->Error);
            return false;
        }
        if (record == EXTENSION_RECORD_TYPE && !ReadExtension(gif, extensions, image.metadata)) {
            error = GifError(gif->Error);
            return false;
        }
    } while (record != IMAGE_DESC_RECORD_TYPE && record != TERMINATE_RECORD_TYPE);
    if (record == TERMINATE_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) {
        error = record == TERMINATE_RECORD_TYPE ? "GIF holds no image" : GifError(gif->Error);
        return false;
    }
    const GifImageDesc frame = gif->Image;
    // The pixel loop writes at Top and Left without further checks, so this test is what keeps it
    // inside the image. The sums can't overflow an int, as GIF stores these values in 16 bits.
    if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0 ||
        static_cast<uint32_t>(frame.Left + frame.Width) > width ||
        static_cast<uint32_t>(frame.Top + frame.Height) > height) {
        error = "invalid GIF: the first frame lies outside the logical screen";
        return false;
    }
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr || map->ColorCount <= 0) {
        error = "invalid GIF: no colour map for the first frame";
        return false;
    }
    // LZW gives at most 4096 pixels for a 12-bit code; the screen beyond the
    // first frame costs nothing to declare, so it is bounded by the frame.
    const uint64_t framePixels =
        uint64_t{static_cast<uint32_t>(frame.Width)} * static_cast<uint32_t>(frame.Height);
    // A 12-bit code is 1.5 bytes, so 4096 pixels a code make about 2730 pixels a byte. A frame of
    // 2730 x 1000 therefore needs about 1000 bytes after the current position. This is checked
    // before Allocate, so that a tiny file can't claim a huge frame.
    const uint64_t least = input.at + framePixels / 2730;
    error =
        CheckFileHolds(size, least, static_cast<uint32_t>(frame.Width),
                       static_cast<uint32_t>(frame.Height), "LZW gives at most 4096 pixels a code");
    if (!error.empty()) return false;
    const uint64_t screenPixels = uint64_t{width} * height;
    // Screens up to 16,777,216 pixels pass whatever the frame. Above that the frame must have at
    // least a sixteenth of the screen's pixels: a 5000 x 4000 screen has 20,000,000, so a frame of
    // 1,250,000 passes and one of 1,000,000 is refused.
    if (screenPixels > (uint64_t{1} << 24) && screenPixels / 16 > framePixels) {
        error = "a " + std::to_string(width) + "x" + std::to_string(height) +
                " GIF screen for a first frame of " + std::to_string(frame.Width) + "x" +
                std::to_string(frame.Height) +
                " is refused (the frame is read from GIFs whose screen it mostly covers)";
        return false;
    }
    if (!image.Allocate(width, height)) {
        error = "out of memory";
        return false;
    }
    // The frame is known to lie inside the screen, so equal pixel counts mean that it fills it
    // exactly.
    const bool covers = framePixels == screenPixels;
    // An index outside the map counts as no transparency. NO_TRANSPARENT_COLOR is -1, which passes
    // the comparison unchanged and later matches no pixel, since pixel indices start at 0.
    const int transparent =
        extensions.transparent < map->ColorCount ? extensions.transparent : NO_TRANSPARENT_COLOR;
    // With a frame that covers the screen, alpha starts opaque. Otherwise it starts at 0, and the
    // rows are blacked out below, so that pixels the frame doesn't reach are transparent black and
    // not leftover memory.
    if (!covers || transparent != NO_TRANSPARENT_COLOR)
        image.alpha.assign(screenPixels, covers ? 255 : 0);
    if (!covers)
        for (uint32_t y = 0; y < height; ++y) std::memset(image.Row(y), 0, size_t{width} * 3);

    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    bool beyondMap = false, usesTransparent = false;
    // Interlaced rows come in four passes: every 8th from 0, every 8th from 4,
    // every 4th from 2, every 2nd from 1.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    // For a frame of 10 rows, the passes bring rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7
    // and 9. The file's line order is followed and the row number computed, because giflib
    // delivers the lines as stored.
    for (int pass = 0; pass < passes; ++pass) {
        const int step = frame.Interlace ? kStep[pass] : 1;
        for (int row = frame.Interlace ? kStart[pass] : 0; row < frame.Height; row += step) {
            if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) {
                error = gif->Error == D_GIF_ERR_READ_FAILED
                            ? "file is truncated (GIF data ends early)"
                            : GifError(gif->Error);
                return false;
            }
            const uint32_t y = static_cast<uint32_t>(frame.Top + row);
            uint8_t* out = image.Row(y) + size_t{3} * static_cast<uint32_t>(frame.Left);
            uint8_t* a = image.HasAlpha() ? image.AlphaRow(y) + frame.Left : nullptr;
            for (int x = 0; x < frame.Width; ++x, out += 3) {
                const int index = line[static_cast<size_t>(x)];
                if (a != nullptr) a[x] = index == transparent ? 0 : 255;
                usesTransparent = usesTransparent || index == transparent;
                // The alpha is set before this test, so a pixel beyond the map still gets its
                // alpha value and shows as black. Without the test, the lookup would read past the
                // end of the map.
                if (index >= map->ColorCount) {
                    beyondMap = true;
                    out[0] = out[1] = out[2] = 0;
                    continue;
                }
                const GifColorType& colour = map->Colors[index];
                // Image rows are stored blue, green, red, the reverse of giflib's colour struct.
                out[0] = colour.Blue;
                out[1] = colour.Green;
                out[2] = colour.Red;
            }
        }
    }
    if (covers && !usesTransparent) image.alpha.clear();  // a transparent index no pixel uses
    bool grey = true;
    // Judged by the map and not by the pixels: one coloured entry makes the image count as not
    // grey even if no pixel uses it.
    for (int i = 0; i < map->ColorCount && grey; ++i)
        grey = map->Colors[i].Red == map->Colors[i].Green &&
               map->Colors[i].Green == map->Colors[i].Blue;
    image.grey = grey;

    // The rest of the file: frames counted, comments kept; damage past the
    // first frame only ends the count.
    uint64_t frames = 1;
    bool damaged = false;
    // Runs until the trailer or the first damage. A frame is counted once its data has been
    // skipped to the end, so a cut-off last frame isn't included. Transparent indices read here no
    // longer matter, as the first frame's was copied before its pixels were read.
    while (!damaged) {
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
            damaged = true;
        } else if (record == IMAGE_DESC_RECORD_TYPE) {
            damaged = DGifGetImageDesc(gif) == GIF_ERROR || !SkipImageData(gif);
            if (!damaged) ++frames;
        } else if (record == EXTENSION_RECORD_TYPE) {
            damaged = !ReadExtension(gif, extensions, image.metadata);
        } else {
            break;
        }
    }
    if (beyondMap)
        diagnostics.notices.push_back("pixels refer to colours beyond the colour map's " +
                                      std::to_string(map->ColorCount) + ", read as black");
    if (!covers)
        diagnostics.notices.push_back(
            "the first frame covers part of the screen; the rest is transparent");
    if (frames > 1)
        diagnostics.notices.push_back("animated GIF of " + std::to_string(frames) +
                                      " frames: the first is read");
    if (damaged)
        diagnostics.notices.push_back("GIF data after the first frame is damaged (ignored)");
    if (extensions.xmp) diagnostics.notices.push_back("XMP of the GIF left out");
    return true;
}

}  // namespace

// The image is reset first, so nothing from an earlier decode stays in it. After a false return it
// may be partly filled and shouldn't be used. A null pointer is treated as zero bytes, which
// giflib then fails to open.
bool DecodeGif(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics) {
    image = Image();
    if (data == nullptr) size = 0;
    try {
        return ReadGif(data, size, limits, image, diagnostics);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
