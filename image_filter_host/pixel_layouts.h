// Pixels as other libraries lay them out (NumPy's strides, RGB order, grey,
// alpha beside the colour) copied into the filter's own rows and back: the
// one copy a host needs on its way to Process, with the reordering done
// inside it.
#ifndef IMAGE_FILTER_HOST_PIXEL_LAYOUTS_H
#define IMAGE_FILTER_HOST_PIXEL_LAYOUTS_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace host {

// Where the bytes of pixel (x, y) lie: channel c of it at
// base + y * rowStep + x * pixelStep + c * channelStep. `channels` is 1
// (grey), 3 (colour) or 4 (colour, then alpha); `rgb` names the order of
// the colour channels (blue first otherwise, the filter's own).
struct PixelLayout {
    ptrdiff_t rowStep = 0;
    ptrdiff_t pixelStep = 3;
    ptrdiff_t channelStep = 1;
    int channels = 3;
    bool rgb = false;
};

// The lowest and highest address an image in this layout touches.
struct ByteSpan {
    uintptr_t first = 0, last = 0;
    bool Overlaps(const ByteSpan& other) const {
        return first <= other.last && other.first <= last;
    }
};

// The bytes a non-empty image spans, or nothing when they lie outside what
// a pointer can address.
std::optional<ByteSpan> SpanOf(const uint8_t* base, int32_t width, int32_t height,
                               const PixelLayout& layout);

// The same pixels with the channels walked forwards: a colour layout read
// with a negative channel step (NumPy's a[..., ::-1]) is the other order
// read forwards from its last channel. Returns what to add to the base.
ptrdiff_t Normalise(PixelLayout& layout);

// Blue, green and red packed at three bytes a pixel, rows `stride` apart.
bool IsFilterRows(const PixelLayout& layout, int32_t height, size_t stride);

// Fills the filter's rows (`stride` bytes apart) from `source`: colour in
// blue-green-red order, grey as three equal channels, alpha left out.
void CopyIntoFilterRows(const uint8_t* source, const PixelLayout& layout, int32_t width,
                        int32_t height, uint8_t* rows, size_t stride);

// Writes the filter's rows into `destination`'s colour channels (grey takes
// green, as a greyscale file is written); alpha is not touched.
void CopyOutOfFilterRows(const uint8_t* rows, size_t stride, int32_t width, int32_t height,
                         uint8_t* destination, const PixelLayout& layout);

// Exchanges the first and third byte of every pixel of packed rows, in place.
void SwapRedBlueRows(uint8_t* rows, size_t stride, int32_t width, int32_t height);

// The alpha channel of a four-channel layout into `alpha` (width * height
// bytes, top-down), and back.
void CopyAlphaOut(const uint8_t* source, const PixelLayout& layout, int32_t width, int32_t height,
                  uint8_t* alpha);
void CopyAlphaIn(const uint8_t* alpha, int32_t width, int32_t height, uint8_t* destination,
                 const PixelLayout& layout);
// Alpha from one four-channel layout straight into another's.
void CopyAlpha(const uint8_t* source, const PixelLayout& sourceLayout, int32_t width,
               int32_t height, uint8_t* destination, const PixelLayout& destinationLayout);

}  // namespace host

#endif  // IMAGE_FILTER_HOST_PIXEL_LAYOUTS_H
