// Settings records as the tests write them, built in one place: identifier
// bytes, parameter text, ';' and the terminating zero of std::string.
#ifndef TESTS_SETTINGS_RECORD_H
#define TESTS_SETTINGS_RECORD_H

#include <cstdint>
#include <string>

#include "image_filter_layout.h"

// The brightness–contrast filter's identifier, "KOVR" lowest byte first.
constexpr uint32_t kBrightnessContrastId = 0x52564F4Bu;

// `id` as the four bytes that begin a record.
inline std::string IdText(uint32_t id) {
    char bytes[4];
    image_filter_layout::StoreId(id, bytes);
    return std::string(bytes, 4);
}

// A record of filter `id` with the given parameter text: id bytes, text, ';'.
inline std::string Record(uint32_t id, const std::string& parameters) {
    return IdText(id) + parameters + ";";
}

// "KOVR BRIGHTNESS<b> CONTRAST<c>;", as the filter's GetSettings writes it.
inline std::string BrightnessContrastRecord(int32_t brightness, int32_t contrast,
                                            uint32_t id = kBrightnessContrastId) {
    return Record(
        id, " BRIGHTNESS" + std::to_string(brightness) + " CONTRAST" + std::to_string(contrast));
}

#endif
