// A strict, bounded reader of JSON (RFC 8259) for the small data files that
// sit beside modules. Strict: one value and white space only, no comments,
// no trailing commas, no duplicate keys, no leading zeros, UTF-8 checked
// (no overlong forms, no surrogates, nothing past U+10FFFF, no byte order
// mark), unpaired \u surrogates refused. Bounded: input size, nesting depth
// and the number of values are limited, so a hostile file costs little.
#ifndef HOST_JSON_READER_H
#define HOST_JSON_READER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    // A number as written, and its value when it is an integer (no
    // fraction, no exponent) within the 64-bit range.
    std::string number;
    std::optional<int64_t> integer;
    std::string string;  // UTF-8, escapes decoded
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;  // in the order written
    size_t offset = 0;                                       // of its first byte in the text

    // The member `key` of an object, or null.
    const JsonValue* Find(const std::string& key) const;
};

struct JsonLimits {
    size_t maxBytes = 1 << 20;
    size_t maxDepth = 32;
    size_t maxValues = 100000;
};

// Parses `text`. On failure returns nothing and sets `error` to
// "line L, column C: what".
std::optional<JsonValue> ParseJson(const std::string& text, std::string& error,
                                   const JsonLimits& limits = JsonLimits());

// "line L, column C" of a byte offset in `text`, both counted from 1.
std::string JsonLocation(const std::string& text, size_t offset);

// The kind's name for messages: "a string", "an object", ...
const char* JsonKindName(JsonValue::Kind kind);

}  // namespace host

#endif
