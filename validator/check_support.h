// Helpers the validator's checks share: loading the module inside the
// check's process, the probe record, and test images in the filter's layout.
#ifndef FILTERHOST_CHECK_SUPPORT_H
#define FILTERHOST_CHECK_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filter_module.h"
#include "validator_checks.h"

namespace filterhost {

std::optional<host::FilterModule> LoadModule(const CheckContext& context, std::string& error);

// A new instance with the probe record applied, so that Process does some
// real work on the module it was written for (and others ignore it).
host::FilterInstance NewInstance(const host::FilterModule& module, std::string& error);

// id bytes + " BRIGHTNESS7 CONTRAST-13;".
std::string ProbeRecord(uint32_t id);

size_t StrideOf(int32_t width);
// Bytes an image needs: (height - 1) * stride + 3 * width (no padding after the last row).
size_t ImageBytes(int32_t width, int32_t height);

// An image of ImageBytes(width, height) bytes plus `slack` more, every byte
// (padding included) pseudo-random.
std::vector<uint8_t> RandomImage(int32_t width, int32_t height, uint32_t seed, size_t slack = 64);

// Compares only the pixel bytes of two images; on a difference says where.
bool SamePixels(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height,
                std::string& where);

std::string SizeText(int32_t width, int32_t height);  // "5 x 3"
std::string Hex(uint8_t byte);                        // "0x5a"

// The sizes the image checks use: several widths whose rows need 0, 1, 2
// and 3 padding bytes, a single pixel, and a row wider than any vector width.
struct ImageSize {
    int32_t width, height;
};
const std::vector<ImageSize>& TestSizes();

}  // namespace filterhost

#endif
