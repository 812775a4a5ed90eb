/*
 * Builds a JSON string literal in one pass over the bytes. From 0x80 up, JsonString asks
 * Utf8Length whether a valid sequence starts there: if so it is copied whole, otherwise that one
 * byte is escaped and the scan resumes at the next.
 */
#include "json_text.h"

#include <cstdio>

namespace filterhost {

namespace {

// Length of the valid UTF-8 sequence at `text[i]`, or 0.
size_t Utf8Length(const std::string& text, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    unsigned minimum = 0;
    unsigned value = 0;
    // C0 and C1 could only begin overlong forms, and F5 and above would exceed 0x10FFFF, so they
    // are no lead bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, value = lead & 0x07u;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        value = (value << 6) | (next & 0x3Fu);
    }
    // Rejects overlong forms (E0 80 80 yields 0, below 0x800) and surrogates (ED A0 80 yields
    // 0xD800).
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

void AppendEscape(std::string& out, unsigned char byte) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", byte);
    out += escape;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            AppendEscape(out, byte);
        } else if (byte >= 0x80) {
            const size_t length = Utf8Length(text, i);
            if (length == 0) {
                AppendEscape(out, byte);
            } else {
                out.append(text, i, length);
                i += length;
                // Skips the ++i below, since i is already past the sequence.
                continue;
            }
        } else {
            out += static_cast<char>(byte);
        }
        ++i;
    }
    return out + "\"";
}

}  // namespace filterhost
