// Every available transform kernel against the reference kernel, byte for
// byte, into a separate buffer and in place, on fuzzed sizes, values and
// pixels; and Process itself, which runs the kernel chosen for this CPU.
//
// Input layout (missing bytes read as zero):
//   0-1   width selector   (little-endian): width  = 1 + selector % kMaxWidth
//   2-3   height selector: height = 1 + selector % (kMaxPixels / width)
//   4-7   brightness, 8-11 contrast (signed, little-endian)
//   12    bit 0: brightness taken modulo 1024 around 0 (ordinary values);
//         bit 1: the same for contrast;
//         bits 2-3: the fast kernels' thread count, 1, 2, 3 or 7
//   13-   pixel bytes, repeated to fill the image
// Buffers are exactly (height - 1) * stride + 3 * width bytes, the least the
// layout requires, so a read or write past the image is a sanitizer finding.
#include <cstdint>
#include <cstring>
#include <vector>

#include "brightness_contrast_filter.h"
#include "fuzz_check.h"
#include "transform.h"
#include "transform_dispatch.h"

extern "C" ImageFilter* CreateInstance(void);

namespace {

constexpr uint32_t kMaxWidth = 300;    // covers every vector width and its tails
constexpr uint32_t kMaxPixels = 4096;  // keeps one input well under a millisecond
constexpr uint8_t kSourcePadding = 0xA5;
constexpr uint8_t kDestinationPadding = 0x5A;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Bytes(size_t at, size_t count) const {
        uint32_t value = 0;
        for (size_t i = 0; i < count; ++i)
            if (at + i < size_) value |= static_cast<uint32_t>(data_[at + i]) << (8 * i);
        return value;
    }
    const uint8_t* rest(size_t at) const { return at < size_ ? data_ + at : nullptr; }
    size_t restSize(size_t at) const { return at < size_ ? size_ - at : 0; }

private:
    const uint8_t* data_;
    size_t size_;
};

int32_t Ordinary(uint32_t raw) { return static_cast<int32_t>(raw % 1024u) - 512; }

// An image whose pixel bytes come from `pixels` (cyclically) and whose
// padding bytes all hold `padding`.
std::vector<uint8_t> MakeImage(const bc::ImageGeometry& g, const uint8_t* pixels, size_t count,
                               uint8_t padding) {
    const size_t bytes = (g.height - 1) * g.stride + 3 * static_cast<size_t>(g.width);
    std::vector<uint8_t> image(bytes, padding);
    size_t next = 0;
    for (size_t r = 0; r < g.height; ++r)
        for (size_t i = 0; i < 3 * static_cast<size_t>(g.width); ++i) {
            image[r * g.stride + i] =
                count != 0 ? pixels[next % count] : static_cast<uint8_t>(next * 37);
            ++next;
        }
    return image;
}

bool SamePixels(const bc::ImageGeometry& g, const std::vector<uint8_t>& a,
                const std::vector<uint8_t>& b) {
    for (size_t r = 0; r < g.height; ++r)
        if (std::memcmp(&a[r * g.stride], &b[r * g.stride], 3 * static_cast<size_t>(g.width)) != 0)
            return false;
    return true;
}

// Every padding byte (rows but the last; the last row has none) is `value`.
bool PaddingIs(const bc::ImageGeometry& g, const std::vector<uint8_t>& image, uint8_t value) {
    for (size_t r = 0; r + 1 < g.height; ++r)
        for (size_t i = 3 * static_cast<size_t>(g.width); i < g.stride; ++i)
            if (image[r * g.stride + i] != value) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Input input(data, size);
    const uint32_t width = 1 + input.Bytes(0, 2) % kMaxWidth;
    const uint32_t height = 1 + input.Bytes(2, 2) % (kMaxPixels / width);
    const uint32_t flags = input.Bytes(12, 1);
    const int32_t brightness =
        (flags & 1) != 0 ? Ordinary(input.Bytes(4, 4)) : static_cast<int32_t>(input.Bytes(4, 4));
    const int32_t contrast =
        (flags & 2) != 0 ? Ordinary(input.Bytes(8, 4)) : static_cast<int32_t>(input.Bytes(8, 4));
    // The fast kernels on 1, 2, 3 or 7 threads: the same bytes for each.
    const size_t threadCounts[] = {1, 2, 3, 7};
    const size_t threads = threadCounts[(flags >> 2) & 3];

    bc::ImageGeometry g;
    FUZZ_CHECK(bc::MakeImageGeometry(static_cast<int32_t>(width), static_cast<int32_t>(height), &g),
               "%ux%u", width, height);
    const std::vector<uint8_t> source =
        MakeImage(g, input.rest(13), input.restSize(13), kSourcePadding);
    const std::vector<uint8_t> blank = MakeImage(g, nullptr, 0, kDestinationPadding);

    std::vector<uint8_t> expected = blank;
    FUZZ_CHECK(bc::TransformReference(g, source.data(), expected.data(), brightness, contrast),
               "reference kernel failed");
    // Padding is never written, so every kernel's output, compared whole,
    // must keep the destination's padding too.
    FUZZ_CHECK(PaddingIs(g, expected, kDestinationPadding), "reference wrote padding");

    const bc::KernelList kernels = bc::AvailableKernels();
    for (size_t k = 0; k < kernels.count; ++k) {
        const bc::KernelId kernel = kernels.ids[k];
        std::vector<uint8_t> separate = blank;
        FUZZ_CHECK(bc::RunKernel(kernel, g, source.data(), separate.data(), brightness, contrast,
                                 nullptr, threads),
                   "kernel %s failed", bc::KernelName(kernel));
        FUZZ_CHECK(separate == expected,
                   "kernel %s differs from the reference: %ux%u b=%d c=%d threads %zu",
                   bc::KernelName(kernel), width, height, brightness, contrast, threads);

        std::vector<uint8_t> inPlace = source;
        FUZZ_CHECK(bc::RunKernel(kernel, g, inPlace.data(), inPlace.data(), brightness, contrast,
                                 nullptr, threads),
                   "kernel %s failed in place", bc::KernelName(kernel));
        FUZZ_CHECK(SamePixels(g, inPlace, expected),
                   "kernel %s in place differs from the reference: %ux%u b=%d c=%d",
                   bc::KernelName(kernel), width, height, brightness, contrast);
        FUZZ_CHECK(PaddingIs(g, inPlace, kSourcePadding), "kernel %s wrote padding in place",
                   bc::KernelName(kernel));
    }

    // Process, with the kernel chosen for this CPU.
    BrightnessContrastFilter* filter = static_cast<BrightnessContrastFilter*>(CreateInstance());
    FUZZ_CHECK(filter != nullptr, "CreateInstance returned null");
    filter->SetValues(brightness, contrast);
    std::vector<uint8_t> processed = blank;
    FUZZ_CHECK(filter->Process(static_cast<int32_t>(width), static_cast<int32_t>(height),
                               source.data(), processed.data(), 0) == 1,
               "Process rejected %ux%u", width, height);
    FUZZ_CHECK(processed == expected, "Process differs from the reference kernel");
    delete static_cast<ImageFilter*>(filter);
    return 0;
}
