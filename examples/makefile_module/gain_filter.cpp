// A filter with one parameter, built with make and pkg-config alone (see
// Makefile): every channel of every pixel is scaled by `gain` percent and
// clamped to 255. Its record is "GAIN GAIN<percent>;", as its manifest,
// gain_filter.json, describes it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <image_filter.h>

namespace {

constexpr int32_t kMaxGain = 10000;  // the record's range, as the manifest says

class GainFilter : public BasicImageFilter {
public:
    // "GAIN", lowest byte first.
    uint32_t GetId() const override { return 0x4E494147u; }

    int32_t Process(int32_t width, int32_t height, const uint8_t* source, uint8_t* destination,
                    uint32_t /*reserved*/) override {
        if (width < 0 || height < 0 || source == nullptr || destination == nullptr) return 0;
        if (width == 0 || height == 0) return 1;
        const uint64_t rowBytes = 3u * static_cast<uint64_t>(width);
        const uint64_t stride = (rowBytes + 3u) & ~static_cast<uint64_t>(3);
        if (stride > SIZE_MAX / static_cast<uint64_t>(height)) return 0;
        for (int32_t row = 0; row < height; ++row) {
            const size_t start = static_cast<size_t>(row) * static_cast<size_t>(stride);
            for (size_t i = start; i < start + static_cast<size_t>(rowBytes); ++i) {
                const uint32_t scaled = (source[i] * static_cast<uint32_t>(gain_) + 50u) / 100u;
                destination[i] = static_cast<uint8_t>(scaled > 255u ? 255u : scaled);
            }
        }
        return 1;
    }

    // A new record block on every call; the base class frees the last one.
    const char* GetSettings() override {
        char text[32];
        const int length = snprintf(text, sizeof text, "GAIN GAIN%d;", static_cast<int>(gain_));
        char* record = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
        if (record == nullptr) return nullptr;
        memcpy(record, text, static_cast<size_t>(length) + 1);
        free(settingsText);
        settingsText = record;
        return settingsText;
    }

    // Reads " GAIN" up to the first ';'; a value outside 0..10000 is clamped.
    const char* SetSettings(const char* text) override {
        if (text == nullptr) return nullptr;
        const char* end = strchr(text, ';');
        if (end == nullptr) return nullptr;
        const char* keyword = strstr(text, " GAIN");
        if (keyword != nullptr && keyword < end) {
            const long value = strtol(keyword + 5, nullptr, 10);
            gain_ = value < 0 ? 0 : value > kMaxGain ? kMaxGain : static_cast<int32_t>(value);
        }
        return end[1] == '\0' ? nullptr : end;
    }

private:
    int32_t gain_ = 100;
};

}  // namespace

extern "C" IMAGE_FILTER_EXPORT ImageFilter* CreateInstance(void) { return new GainFilter(); }
