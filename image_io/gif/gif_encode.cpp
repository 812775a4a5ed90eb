// GIF writer through giflib: one frame, its colour map made from the
// image's own colours when there are at most 256 (the usual case for a GIF
// or other indexed input: the filter maps each colour to one colour), else
// reduced to 256 by giflib's median-cut quantiser, with a notice. Alpha
// becomes one transparent index (GIF has no partial transparency).
// Comments are written as comment extensions.
#include <gif_lib.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "image_io.h"
#include "palette.h"

namespace image_io {

namespace {

// Turns an image into palette indices and streams them out as a one-frame GIF. WriteGif first
// decides which pixels are clear, then has Indexed build indices and colours while keeping a slot
// free for transparency, and pads the colour map to a power of two. After that the giflib calls
// follow the order of the file: screen, comments, graphics control, image, lines, trailer. The
// bytes reach the ByteSink through WriteToSink, which returns 0 on failure so that giflib reports
// an error. EncodeGif adds the handling of failed allocations.
int WriteToSink(GifFileType* gif, const GifByteType* bytes, int length) {
    ByteSink& sink = *static_cast<ByteSink*>(gif->UserData);
    return length > 0 && sink.Write(bytes, static_cast<size_t>(length)) ? length : 0;
}

struct EncoderCloser {
    GifFileType* gif;
    ~EncoderCloser() {
        int ignored = 0;
        if (gif != nullptr) EGifCloseFile(gif, &ignored);
    }
};

std::string EncodeError(int code) {
    const char* text = GifErrorString(code);
    return text != nullptr ? text : "GIF encoding failed";
}

// The frame's indices and colour map: exact when the colours fit, else quantised.
bool Indexed(const Image& image, const std::vector<bool>& clear, bool transparency,
             std::vector<GifByteType>& indices, std::vector<GifColorType>& colours,
             Diagnostics& diagnostics) {
    const size_t pixels = size_t{image.width} * image.height;
    // Transparency takes one of the 256 entries, which leaves 255 for opaque colours. WriteGif
    // relies on this when it appends its own entry.
    const size_t opaqueMost = transparency ? 255 : 256;
    Palette palette;
    // Tried first because it loses nothing. The palette has four bytes an entry, of which the
    // first three are taken as red, green and blue; the fourth is left out, as GIF colours have no
    // alpha.
    if (DistinctColours(image, opaqueMost, false, &clear, palette)) {
        for (size_t i = 0; i < palette.Size(); ++i)
            colours.push_back(
                {palette.rgba[4 * i], palette.rgba[4 * i + 1], palette.rgba[4 * i + 2]});
        indices = std::move(palette.indices);
        return true;
    }
    indices.resize(pixels);
    // The quantiser wants one plane for each colour, so the blue, green, red pixels are split up
    // here. Clear pixels go in with the others and can influence the palette; their indices are
    // replaced afterwards in WriteGif.
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels);
    size_t i = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* pixel = image.Row(y);
        for (uint32_t x = 0; x < image.width; ++x, pixel += 3, ++i) {
            blue[i] = pixel[0];
            green[i] = pixel[1];
            red[i] = pixel[2];
        }
    }
    // Goes in as the number of colours allowed and comes back as the number produced, so it is
    // checked again before the colours are cut to that size.
    int size = static_cast<int>(opaqueMost);
    colours.resize(256);
    if (GifQuantizeBuffer(image.width, image.height, &size, red.data(), green.data(), blue.data(),
                          indices.data(), colours.data()) == GIF_ERROR ||
        size <= 0 || static_cast<size_t>(size) > opaqueMost) {
        diagnostics.error = "GIF: the colours could not be reduced to a palette";
        return false;
    }
    colours.resize(static_cast<size_t>(size));
    diagnostics.notices.push_back("colours reduced to " + std::to_string(size) +
                                  ": GIF holds at most 256 (PNG keeps them all)");
    return true;
}

bool WriteGif(const Image& image, ByteSink& sink, Diagnostics& diagnostics) {
    // GIF stores width and height in 16 bits.
    if (image.width > 0xffff || image.height > 0xffff) {
        diagnostics.error = "GIF holds at most 65535 x 65535 pixels";
        return false;
    }
    const size_t pixels = size_t{image.width} * image.height;
    std::vector<bool> clear(pixels, false);
    bool transparency = false, partial = false;
    if (image.HasAlpha()) {
        for (size_t i = 0; i < pixels; ++i) {
            // Alpha 127 becomes clear and 128 opaque. Both set partial, because they are neither 0
            // nor 255, and so lead to the notice at the end.
            clear[i] = image.alpha[i] < 128;
            transparency = transparency || clear[i];
            partial = partial || (image.alpha[i] != 0 && image.alpha[i] != 255);
        }
    }
    std::vector<GifByteType> indices;
    std::vector<GifColorType> colours;
    if (!Indexed(image, clear, transparency, indices, colours, diagnostics)) return false;
    int transparentIndex = NO_TRANSPARENT_COLOR;
    if (transparency) {
        // The transparent entry goes right behind the opaque ones: with 5 colours it gets index 5.
        // There are at most 255 before it, so the index fits a byte.
        transparentIndex = static_cast<int>(colours.size());
        colours.push_back({0, 0, 0});
        for (size_t i = 0; i < pixels; ++i)
            if (clear[i]) indices[i] = static_cast<GifByteType>(transparentIndex);
    }
    // A GIF colour map has a power of two entries, and GifMakeMapObject returns null for other
    // counts. Six colours give 3 bits, so two black entries are added to make 8; no pixel refers
    // to them.
    const int bits = GifBitSize(static_cast<int>(colours.size()));
    colours.resize(size_t{1} << bits, GifColorType{0, 0, 0});
    ColorMapObject* map = GifMakeMapObject(1 << bits, colours.data());
    if (map == nullptr) throw std::bad_alloc();

    int code = 0;
    EncoderCloser closer{EGifOpen(&sink, WriteToSink, &code)};
    GifFileType* gif = closer.gif;
    bool ok = gif != nullptr;
    if (ok) {
        // Has to come before the screen descriptor, since the header with the version is written
        // along with it. Comments and graphics control extensions belong to GIF89a.
        EGifSetGifVersion(gif, true);
        ok = EGifPutScreenDesc(gif, static_cast<int>(image.width), static_cast<int>(image.height),
                               bits, 0, map) != GIF_ERROR;
    }
    // giflib made its own copy of the map for the screen descriptor, so this one can go at once,
    // whether or not the calls above worked.
    GifFreeMapObject(map);
    for (const std::string& comment : image.metadata.comments)
        ok = ok && EGifPutComment(gif, comment.c_str()) != GIF_ERROR;
    // A graphics control extension applies to the image that follows it, so it is written after
    // the comments and directly before the image descriptor.
    if (ok && transparency) {
        GraphicsControlBlock gcb = {DISPOSAL_UNSPECIFIED, false, 0, transparentIndex};
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&gcb, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) !=
             GIF_ERROR;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, static_cast<int>(image.width),
                                static_cast<int>(image.height), false, nullptr) != GIF_ERROR;
    for (uint32_t y = 0; ok && y < image.height; ++y)
        ok = EGifPutLine(gif, indices.data() + size_t{y} * image.width,
                         static_cast<int>(image.width)) != GIF_ERROR;
    if (!ok) {
        if (diagnostics.error.empty())
            diagnostics.error = EncodeError(gif != nullptr ? gif->Error : code);
        return false;
    }
    // Closing writes the trailer and can fail, so it is done here where the result can be checked.
    // The closer is emptied first; otherwise its destructor would close the same file a second
    // time.
    closer.gif = nullptr;
    if (EGifCloseFile(gif, &code) == GIF_ERROR) {
        diagnostics.error = EncodeError(code);
        return false;
    }
    if (partial)
        diagnostics.notices.push_back("alpha made all or nothing: GIF has one transparent colour");
    return true;
}

}  // namespace

bool EncodeGif(const Image& image, const EncodeOptions&, ByteSink& sink, Diagnostics& diagnostics) {
    try {
        if (WriteGif(image, sink, diagnostics)) return true;
        if (diagnostics.error.empty()) diagnostics.error = "write failed";
        return false;
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
