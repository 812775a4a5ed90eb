/*
 * Copies, splits, builds and prints settings records as byte strings, leaving the byte order of
 * identifiers to LoadId and StoreId.
 */
#include "settings_records.h"

#include <cstdio>

#include "image_filter_layout.h"

namespace host {

std::optional<std::string> CopySettings(BasicImageFilter& filter) {
    const char* record = filter.GetSettings();
    // std::string cannot be built from a null pointer, so this test must come first.
    if (record == nullptr) return std::nullopt;
    return std::string(record);
}

std::optional<uint32_t> RecordId(const std::string& record) {
    if (record.size() < 4) return std::nullopt;
    return image_filter_layout::LoadId(record.data());
}

std::string IdBytes(uint32_t id) {
    std::string bytes(4, '\0');
    image_filter_layout::StoreId(id, &bytes[0]);
    return bytes;
}

SplitText SplitRecords(const std::string& text) {
    // A record is read as zero-terminated text, so a zero byte ends the whole text.
    const std::string readable = text.substr(0, text.find('\0'));
    SplitText split;
    size_t start = 0;
    // "a;b;c" gives the records "a;" and "b;" and leaves "c" as trailing; empty text gives no
    // records.
    for (size_t end; (end = readable.find(';', start)) != std::string::npos; start = end + 1)
        split.records.push_back(readable.substr(start, end + 1 - start));
    split.trailing = readable.substr(start);
    return split;
}

std::string ValuesRecord(uint32_t id, int32_t brightness, int32_t contrast) {
    return IdBytes(id) + " BRIGHTNESS" + std::to_string(brightness) + " CONTRAST" +
           std::to_string(contrast) + ";";
}

std::string Printable(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5c, so a backslash in the output always begins an
        // escape. The unsigned byte keeps values from 0x80 up from turning negative.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    return out;
}

}  // namespace host
