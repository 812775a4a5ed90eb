// A filter without parameters: every channel of every pixel becomes 255
// minus itself. The whole module is this file; the settings operations are
// the base class's defaults.
#include <stdint.h>
#include <string.h>

#include <image_filter.h>

namespace {

class InvertFilter : public BasicImageFilter {
public:
    // "INVR", lowest byte first.
    uint32_t GetId() const override { return 0x52564E49u; }

    int32_t Process(int32_t width, int32_t height, const uint8_t* source, uint8_t* destination,
                    uint32_t /*reserved*/) override {
        if (width < 0 || height < 0 || source == nullptr || destination == nullptr) return 0;
        if (width == 0 || height == 0) return 1;
        // 64-bit arithmetic: 24 * width overflows 32 bits for wide images.
        const uint64_t rowBytes = 3u * static_cast<uint64_t>(width);
        const uint64_t stride = (rowBytes + 3u) & ~static_cast<uint64_t>(3);
        if (stride > SIZE_MAX / static_cast<uint64_t>(height)) return 0;
        for (int32_t row = 0; row < height; ++row) {
            const size_t start = static_cast<size_t>(row) * static_cast<size_t>(stride);
            // Padding bytes are neither read nor written; source may be destination.
            for (size_t i = start; i < start + static_cast<size_t>(rowBytes); ++i)
                destination[i] = static_cast<uint8_t>(255u - source[i]);
        }
        return 1;
    }
};

}  // namespace

// The module's one exported symbol. The base class's allocator gives null,
// not an exception, when memory is exhausted, and so does this.
extern "C" IMAGE_FILTER_EXPORT ImageFilter* CreateInstance(void) { return new InvertFilter(); }
