#include "pixel_layouts.h"

#include "row_bands.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Marks where the SSSE3 routine is compiled in; whether it runs is decided by the processor at run
// time.
#define IMAGE_FILTER_HOST_X86 1
#endif

namespace host {

namespace {

// (count - 1) * step added to [low, high]; false when it leaves ptrdiff_t.
bool Extend(ptrdiff_t& low, ptrdiff_t& high, int64_t count, ptrdiff_t step) {
    // A single row, pixel or channel is never stepped from, so its step may hold any value.
    if (count <= 1) return true;
    ptrdiff_t reach = 0;
    if (__builtin_mul_overflow(static_cast<ptrdiff_t>(count - 1), step, &reach)) return false;
    // Negative steps only lower `low` and positive ones only raise `high`, so the base itself, at
    // 0, stays within the range.
    return reach < 0 ? !__builtin_add_overflow(low, reach, &low)
                     : !__builtin_add_overflow(high, reach, &high);
}

// Both factors are widened before multiplying, so that a large image does not overflow 32-bit
// arithmetic where ptrdiff_t is wider. Steps may be negative.
const uint8_t* PixelAt(const uint8_t* base, const PixelLayout& layout, int32_t x, int32_t y) {
    return base + static_cast<ptrdiff_t>(y) * layout.rowStep +
           static_cast<ptrdiff_t>(x) * layout.pixelStep;
}

uint8_t* PixelAt(uint8_t* base, const PixelLayout& layout, int32_t x, int32_t y) {
    return base + static_cast<ptrdiff_t>(y) * layout.rowStep +
           static_cast<ptrdiff_t>(x) * layout.pixelStep;
}

// Says that a pixel's channels, and the pixels of a row, follow each other without gaps; rowStep
// is not looked at. A lone channel has no neighbour, so its channelStep does not matter.
bool Packed(const PixelLayout& layout) {
    return layout.pixelStep == layout.channels && (layout.channels == 1 || layout.channelStep == 1);
}

#ifdef IMAGE_FILTER_HOST_X86
// Sixteen pixels (48 bytes, three vectors) at a time: every output vector
// gathers its bytes from the one or two input vectors they lie in (a
// shuffle index with its top bit set gives zero). All three are loaded
// before any is stored, so `to` may be `from`. Returns the pixels done.
__attribute__((target("ssse3"))) size_t SwapRedBlueSsse3(const uint8_t* from, uint8_t* to,
                                                         size_t pixels) {
    // Two pixels straddle the vectors. Pixel 5 is bytes 15 to 17, so output byte 15 comes from
    // b[1] and byte 17 from a[15]; pixel 10 is bytes 30 to 32, so byte 30 comes from c[0] and byte
    // 32 from b[14]. Each output byte has a real index in just one table, so OR joins the parts.
    const __m128i a0 = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, -1);
    const __m128i b0 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1);
    const __m128i a1 =
        _mm_setr_epi8(-1, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(0, -1, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, -1, 15);
    const __m128i c1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1);
    const __m128i b2 =
        _mm_setr_epi8(14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i c2 = _mm_setr_epi8(-1, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
    size_t x = 0;
    // Whole groups only, so no load or store passes the row's end: for 20 pixels it returns 16 and
    // the caller's loop does the last 4.
    for (; x + 16 <= pixels; x += 16) {
        const __m128i* in = reinterpret_cast<const __m128i*>(from + 3 * x);
        __m128i* out = reinterpret_cast<__m128i*>(to + 3 * x);
        const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1),
                      c = _mm_loadu_si128(in + 2);
        _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(a, a0), _mm_shuffle_epi8(b, b0)));
        _mm_storeu_si128(
            out + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, a1), _mm_shuffle_epi8(b, b1)),
                                  _mm_shuffle_epi8(c, c1)));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_shuffle_epi8(b, b2), _mm_shuffle_epi8(c, c2)));
    }
    return x;
}
#endif

// One row of packed three-byte pixels with the first and last byte
// exchanged; `from` may be `to`.
void SwapRedBlueRow(const uint8_t* from, uint8_t* to, size_t pixels) {
    size_t x = 0;
#ifdef IMAGE_FILTER_HOST_X86
    // The processor is asked once, at the first call.
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) x = SwapRedBlueSsse3(from, to, pixels);
#endif
    for (; x < pixels; ++x) {
        // All three bytes are read before any is written, which is what lets a row be swapped in
        // place.
        const uint8_t first = from[3 * x], second = from[3 * x + 1], third = from[3 * x + 2];
        to[3 * x] = third;
        to[3 * x + 1] = second;
        to[3 * x + 2] = first;
    }
}

// Offsets of blue, green and red among a layout's channels.
void ColourChannels(const PixelLayout& layout, ptrdiff_t (&bgr)[3]) {
    // Grey maps all three colours to its one byte, so the copy into filter rows needs no separate
    // case.
    if (layout.channels == 1) {
        bgr[0] = bgr[1] = bgr[2] = 0;
        return;
    }
    const ptrdiff_t step = layout.channelStep;
    bgr[0] = layout.rgb ? 2 * step : 0;
    bgr[1] = step;
    bgr[2] = layout.rgb ? 0 : 2 * step;
}

}  // namespace

// For 4 by 3 packed pixels with rowStep -12, low becomes -24 and high 9 + 2 = 11: 36 bytes, both
// ends included.
std::optional<ByteSpan> SpanOf(const uint8_t* base, int32_t width, int32_t height,
                               const PixelLayout& layout) {
    ptrdiff_t low = 0, high = 0;
    if (!Extend(low, high, height, layout.rowStep) || !Extend(low, high, width, layout.pixelStep) ||
        !Extend(low, high, layout.channels, layout.channelStep))
        return std::nullopt;
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    const uintptr_t down = static_cast<uintptr_t>(-low), up = static_cast<uintptr_t>(high);
    // Rejects a span that would wrap below address zero or past the highest address.
    if (start < down || UINTPTR_MAX - start < up) return std::nullopt;
    return ByteSpan{start - down, start + up};
}

// With channelStep -1 and blue first, red lies at base - 2: the result is offset -2, step 1 and
// rgb set. Four channels are left alone, since reversed alpha would come first, which PixelLayout
// cannot express.
ptrdiff_t Normalise(PixelLayout& layout) {
    if (layout.channels != 3 || layout.channelStep >= 0) return 0;
    const ptrdiff_t offset = 2 * layout.channelStep;
    layout.channelStep = -layout.channelStep;
    layout.rgb = !layout.rgb;
    return offset;
}

bool IsFilterRows(const PixelLayout& layout, int32_t height, size_t stride) {
    // With one row or none, rowStep is never used and need not match.
    return layout.channels == 3 && !layout.rgb && Packed(layout) &&
           (height <= 1 || layout.rowStep == static_cast<ptrdiff_t>(stride));
}

namespace {

// The rows [first, end) of each copy.
void CopyIntoFilterRowBand(const uint8_t* source, const PixelLayout& layout, int32_t width,
                           int32_t first, int32_t end, uint8_t* rows, size_t stride) {
    const size_t pixels = static_cast<size_t>(width);
    ptrdiff_t bgr[3];
    ColourChannels(layout, bgr);
    for (int32_t y = first; y < end; ++y) {
        uint8_t* out = rows + static_cast<size_t>(y) * stride;
        const uint8_t* in = PixelAt(source, layout, 0, y);
        if (layout.channels == 3 && Packed(layout)) {
            if (layout.rgb)
                SwapRedBlueRow(in, out, pixels);
            else
                std::memcpy(out, in, 3 * pixels);
            continue;
        }
        for (int32_t x = 0; x < width; ++x, out += 3) {
            const uint8_t* pixel = PixelAt(source, layout, x, y);
            out[0] = pixel[bgr[0]];
            out[1] = pixel[bgr[1]];
            out[2] = pixel[bgr[2]];
        }
    }
}

void CopyOutOfFilterRowBand(const uint8_t* rows, size_t stride, int32_t width, int32_t first,
                            int32_t end, uint8_t* destination, const PixelLayout& layout) {
    const size_t pixels = static_cast<size_t>(width);
    ptrdiff_t bgr[3];
    ColourChannels(layout, bgr);
    for (int32_t y = first; y < end; ++y) {
        const uint8_t* in = rows + static_cast<size_t>(y) * stride;
        uint8_t* out = PixelAt(destination, layout, 0, y);
        if (layout.channels == 3 && Packed(layout)) {
            if (layout.rgb)
                SwapRedBlueRow(in, out, pixels);
            else
                std::memcpy(out, in, 3 * pixels);
            continue;
        }
        for (int32_t x = 0; x < width; ++x, in += 3) {
            uint8_t* pixel = PixelAt(destination, layout, x, y);
            if (layout.channels == 1) {
                pixel[0] = in[1];
                continue;
            }
            pixel[bgr[0]] = in[0];
            pixel[bgr[1]] = in[1];
            pixel[bgr[2]] = in[2];
        }
    }
}

void SwapRedBlueRowBand(uint8_t* rows, size_t stride, int32_t width, int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
        uint8_t* row = rows + static_cast<size_t>(y) * stride;
        SwapRedBlueRow(row, row, static_cast<size_t>(width));
    }
}

}  // namespace

void CopyIntoFilterRows(const uint8_t* source, const PixelLayout& layout, int32_t width,
                        int32_t height, uint8_t* rows, size_t stride) {
    ForRowBands(height, static_cast<size_t>(height) * stride, [&](int32_t first, int32_t end) {
        CopyIntoFilterRowBand(source, layout, width, first, end, rows, stride);
    });
}

void CopyOutOfFilterRows(const uint8_t* rows, size_t stride, int32_t width, int32_t height,
                         uint8_t* destination, const PixelLayout& layout) {
    ForRowBands(height, static_cast<size_t>(height) * stride, [&](int32_t first, int32_t end) {
        CopyOutOfFilterRowBand(rows, stride, width, first, end, destination, layout);
    });
}

void SwapRedBlueRows(uint8_t* rows, size_t stride, int32_t width, int32_t height) {
    ForRowBands(height, static_cast<size_t>(height) * stride, [&](int32_t first, int32_t end) {
        SwapRedBlueRowBand(rows, stride, width, first, end);
    });
}

void CopyAlphaOut(const uint8_t* source, const PixelLayout& layout, int32_t width, int32_t height,
                  uint8_t* alpha) {
    // Alpha follows the three colours, whatever their order. The layout must have four channels,
    // or this offset reaches outside the pixel.
    const ptrdiff_t offset = 3 * layout.channelStep;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) *alpha++ = PixelAt(source, layout, x, y)[offset];
}

void CopyAlphaIn(const uint8_t* alpha, int32_t width, int32_t height, uint8_t* destination,
                 const PixelLayout& layout) {
    const ptrdiff_t offset = 3 * layout.channelStep;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) PixelAt(destination, layout, x, y)[offset] = *alpha++;
}

void CopyAlpha(const uint8_t* source, const PixelLayout& sourceLayout, int32_t width,
               int32_t height, uint8_t* destination, const PixelLayout& destinationLayout) {
    const ptrdiff_t from = 3 * sourceLayout.channelStep, to = 3 * destinationLayout.channelStep;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            PixelAt(destination, destinationLayout, x, y)[to] =
                PixelAt(source, sourceLayout, x, y)[from];
}

}  // namespace host
