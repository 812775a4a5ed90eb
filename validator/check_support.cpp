/*
 * Gives the checks their common ground: a loaded module, instances that hold a known record,
 * reproducible images and a pixel comparison. Sizes and strides come from image_filter_layout, so
 * buffers and comparisons agree on where a row starts. AllChecks joins the groups into one list,
 * entry checks first.
 */
#include "check_support.h"

#include <cstdio>
#include <random>

#include "image_filter_layout.h"

#include "settings_records.h"

namespace filterhost {

std::optional<host::FilterModule> LoadModule(const CheckContext& context, std::string& error) {
    return host::FilterModule::Load(context.modulePath, error);
}

std::string ProbeRecord(uint32_t id) { return host::IdBytes(id) + " BRIGHTNESS7 CONTRAST-13;"; }

host::FilterInstance NewInstance(const host::FilterModule& module, std::string& error) {
    host::FilterInstance instance = module.CreateInstance(error);
    // The record is built from the instance's own identifier, so it can be made only once the
    // instance exists.
    if (instance) instance->SetSettings(ProbeRecord(instance->GetId()).c_str());
    return instance;
}

size_t StrideOf(int32_t width) {
    return static_cast<size_t>(image_filter_layout::Stride(static_cast<uint32_t>(width)));
}

size_t ImageBytes(int32_t width, int32_t height) {
    // Without this, a negative size would turn into a huge unsigned one: -1 becomes 4294967295.
    if (width <= 0 || height <= 0) return 0;
    return static_cast<size_t>(image_filter_layout::ImageBytes(static_cast<uint32_t>(width),
                                                               static_cast<uint32_t>(height)));
}

std::vector<uint8_t> RandomImage(int32_t width, int32_t height, uint32_t seed, size_t slack) {
    // Equal size and seed give equal bytes. The slack is left out of the mix, so a larger slack
    // extends the same image. The unsigned arithmetic may wrap.
    std::mt19937 random(seed * 2654435761u + static_cast<uint32_t>(width) * 40503u +
                        static_cast<uint32_t>(height));
    std::vector<uint8_t> bytes(ImageBytes(width, height) + slack);
    // Takes the top 8 of the generator's 32 bits.
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random() >> 24);
    return bytes;
}

// Leaves `where` untouched when the images match. Both buffers must hold at least
// ImageBytes(width, height) bytes.
bool SamePixels(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height,
                std::string& where) {
    const size_t stride = StrideOf(width);
    // Stops after the pixel bytes of each row, so padding may differ. At width 5, i runs from 0 to
    // 14, and a difference at i = 7 is reported as pixel 2.
    for (int32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < 3 * static_cast<size_t>(width); ++i) {
            const size_t at = static_cast<size_t>(y) * stride + i;
            if (a[at] != b[at]) {
                where = "pixel " + std::to_string(i / 3) + " of row " + std::to_string(y) +
                        " differs (" + Hex(a[at]) + " vs " + Hex(b[at]) + ") in a " +
                        SizeText(width, height) + " image";
                return false;
            }
        }
    return true;
}

std::string SizeText(int32_t width, int32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

std::string Hex(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", byte);
    return text;
}

const std::vector<ImageSize>& TestSizes() {
    static const std::vector<ImageSize> kSizes = {{1, 1}, {1, 3}, {2, 2},  {3, 5},  {4, 3},
                                                  {5, 4}, {7, 2}, {13, 3}, {33, 2}, {67, 5}};
    return kSizes;
}

std::vector<ValidatorCheck> AllChecks() {
    std::vector<ValidatorCheck> checks = EntryChecks();
    for (const std::vector<ValidatorCheck>& group :
         {BinaryChecks(), SettingsChecks(), ManifestChecks(), ProcessChecks(), LifetimeChecks()})
        checks.insert(checks.end(), group.begin(), group.end());
    return checks;
}

}  // namespace filterhost
