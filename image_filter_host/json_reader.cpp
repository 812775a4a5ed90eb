/*
 * Reads one JSON text into a tree of JsonValue by recursive descent, stopping at the first fault
 * with a message that gives its line and column. ParseJson creates a Parser for a single call;
 * Document checks the whole text, and Value picks a routine by the first character, with Object
 * and Array calling Value again one level deeper. The routines share the cursor at_: each starts
 * on the first character of its piece and leaves the cursor just past it on success. On failure
 * the cursor marks the place to report, so it has to be set before Fail is called.
 */
#include "json_reader.h"

#include <cerrno>
#include <cstdlib>
#include <set>

namespace host {

namespace {

// Good for one Document call, since at_ and values_ are never reset. Text and limits are held by
// reference and must outlive the parser.
class Parser {
public:
    Parser(const std::string& text, const JsonLimits& limits) : text_(text), limits_(limits) {}

    std::optional<JsonValue> Document(std::string& error) {
        // Tested before any parsing, and a text of exactly maxBytes passes. The message carries no
        // position because it concerns the whole text.
        if (text_.size() > limits_.maxBytes) {
            error = "the file is larger than " + std::to_string(limits_.maxBytes) + " bytes";
            return std::nullopt;
        }
        // compare() clamps to the text's length, so a text under three bytes simply doesn't match.
        if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) return Fail(error, "a byte order mark");
        SkipSpace();
        std::optional<JsonValue> value = Value(error, 0);
        if (!value) return std::nullopt;
        SkipSpace();
        if (at_ < text_.size()) return Fail(error, "text after the value");
        return value;
    }

private:
    // The message stays one line whatever a key holds: control bytes as \xNN.
    std::optional<JsonValue> Fail(std::string& error, const std::string& what) {
        // The position comes from at_, so callers move the cursor first where the fault began
        // earlier. The result is always empty, which lets callers write "return Fail(...)"; those
        // returning bool ignore it.
        error = JsonLocation(text_, at_) + ": ";
        for (const char c : what) {
            // Without the unsigned cast, bytes from 0x80 up would be negative where char is
            // signed, and UTF-8 in a key would be escaped as if it were control bytes.
            const unsigned char u = static_cast<unsigned char>(c);
            if (u >= 0x20 && u != 0x7F) {
                error += c;
                continue;
            }
            static const char kHex[] = "0123456789abcdef";
            error += "\\x";
            error += kHex[u >> 4];
            error += kHex[u & 15];
        }
        return std::nullopt;
    }

    bool AtEnd() const { return at_ >= text_.size(); }
    // The '\0' at the end lets callers compare without a bounds check. A real NUL byte looks the
    // same, so AtEnd() decides where the difference matters.
    char Peek() const { return AtEnd() ? '\0' : text_[at_]; }

    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
            ++at_;
    }

    std::optional<JsonValue> Value(std::string& error, size_t depth) {
        // Containers and scalars count alike, keys don't: "[1,2]" uses three values.
        if (++values_ > limits_.maxValues)
            return Fail(error, "more than " + std::to_string(limits_.maxValues) + " values");
        JsonValue value;
        value.offset = at_;
        const char c = Peek();
        if (c == '{' || c == '[') {
            // depth is the number of enclosing containers. With maxDepth 2, "[[1]]" passes and a
            // third '[' fails. Since only containers recurse, this also bounds the call stack.
            if (depth >= limits_.maxDepth)
                return Fail(error, "nested deeper than " + std::to_string(limits_.maxDepth));
            return c == '{' ? Object(std::move(value), error, depth)
                            : Array(std::move(value), error, depth);
        }
        if (c == '"') {
            value.kind = JsonValue::Kind::String;
            if (!String(value.string, error)) return std::nullopt;
            return value;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return Number(std::move(value), error);
        struct Literal {
            const char* word;
            JsonValue::Kind kind;
            bool truth;
        };
        for (const Literal& literal : {Literal{"true", JsonValue::Kind::Bool, true},
                                       Literal{"false", JsonValue::Kind::Bool, false},
                                       Literal{"null", JsonValue::Kind::Null, false}}) {
            const std::string word = literal.word;
            // Only the prefix is matched. In "truex" the word is accepted, and the caller then
            // rejects the "x" left at the cursor.
            if (text_.compare(at_, word.size(), word) == 0) {
                at_ += word.size();
                value.kind = literal.kind;
                value.boolean = literal.truth;
                return value;
            }
        }
        if (AtEnd()) return Fail(error, "the text ends where a value should be");
        return Fail(error, "not a JSON value");
    }

    std::optional<JsonValue> Object(JsonValue value, std::string& error, size_t depth) {
        value.kind = JsonValue::Kind::Object;
        ++at_;
        SkipSpace();
        if (Peek() == '}') {
            ++at_;
            return value;
        }
        std::set<std::string> keys;
        for (;;) {
            // Also catches a trailing comma: in {"a":1,} the '}' stands where a key must start.
            if (Peek() != '"') return Fail(error, "expected a key in quotes");
            const size_t keyAt = at_;
            std::string key;
            if (!String(key, error)) return std::nullopt;
            if (!keys.insert(key).second) {
                // Steps back so that the message points at the second key's opening quote, not
                // past its end.
                at_ = keyAt;
                return Fail(error, "the key \"" + key + "\" appears twice");
            }
            SkipSpace();
            if (Peek() != ':') return Fail(error, "expected ':' after the key");
            ++at_;
            SkipSpace();
            std::optional<JsonValue> member = Value(error, depth + 1);
            if (!member) return std::nullopt;
            value.members.emplace_back(std::move(key), std::move(*member));
            SkipSpace();
            if (Peek() == ',') {
                ++at_;
                SkipSpace();
                continue;
            }
            if (Peek() == '}') {
                ++at_;
                return value;
            }
            return Fail(error, "expected ',' or '}'");
        }
    }

    std::optional<JsonValue> Array(JsonValue value, std::string& error, size_t depth) {
        value.kind = JsonValue::Kind::Array;
        ++at_;
        SkipSpace();
        if (Peek() == ']') {
            ++at_;
            return value;
        }
        for (;;) {
            // After a trailing comma, as in "[1,]", Value meets the ']' and reports that it is not
            // a JSON value.
            std::optional<JsonValue> item = Value(error, depth + 1);
            if (!item) return std::nullopt;
            value.items.push_back(std::move(*item));
            SkipSpace();
            if (Peek() == ',') {
                ++at_;
                SkipSpace();
                continue;
            }
            if (Peek() == ']') {
                ++at_;
                return value;
            }
            return Fail(error, "expected ',' or ']'");
        }
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    std::optional<JsonValue> Number(JsonValue value, std::string& error) {
        // The number is kept as its exact source text. The integer field is filled in addition,
        // only when there is no fraction or exponent and the value fits, so 1.0 and 1e3 leave it
        // unset.
        const size_t start = at_;
        bool integral = true;
        if (Peek() == '-') ++at_;
        if (Peek() == '0') {
            ++at_;
            // "0", "-0" and "0.5" pass; "01" fails with the cursor on the 1.
            if (IsDigit(Peek())) return Fail(error, "a number with a leading zero");
        } else if (IsDigit(Peek())) {
            while (IsDigit(Peek())) ++at_;
        } else {
            return Fail(error, "a '-' without digits");
        }
        if (Peek() == '.') {
            integral = false;
            ++at_;
            if (!IsDigit(Peek())) return Fail(error, "no digits after the decimal point");
            while (IsDigit(Peek())) ++at_;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            integral = false;
            ++at_;
            if (Peek() == '+' || Peek() == '-') ++at_;
            if (!IsDigit(Peek())) return Fail(error, "no digits in the exponent");
            while (IsDigit(Peek())) ++at_;
        }
        value.kind = JsonValue::Kind::Number;
        value.number = text_.substr(start, at_ - start);
        if (integral) {
            // strtoll signals overflow only through errno, which it doesn't clear itself.
            // 9223372036854775808 therefore still parses successfully, with its digits in number
            // and integer unset.
            errno = 0;
            char* end = nullptr;
            const long long parsed = std::strtoll(value.number.c_str(), &end, 10);
            if (errno == 0 && *end == '\0') value.integer = static_cast<int64_t>(parsed);
        }
        return value;
    }

    // Four hexadecimal digits of a \u escape.
    bool Hex4(uint32_t& unit) {
        // A failure may leave the cursor unmoved or past the bad digit, so Escape restores it
        // before reporting.
        if (at_ + 4 > text_.size()) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            // Each digit shifts the earlier ones up four bits: "00e9" runs through 0, 0, 0xE and
            // ends as 0xE9.
            unit <<= 4;
            if (c >= '0' && c <= '9') {
                unit |= static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                unit |= static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                unit |= static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    static void AppendUtf8(std::string& out, uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            // U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // The length of the well-formed UTF-8 sequence at at_, or 0.
    size_t Utf8Length() const {
        const auto byte = [&](size_t i) {
            // Past the end this yields 0, which is no continuation byte, so a sequence cut off by
            // the end of the text counts as malformed.
            return at_ + i < text_.size() ? static_cast<unsigned char>(text_[at_ + i]) : 0u;
        };
        const unsigned lead = byte(0);
        const auto continuation = [&](size_t i) { return (byte(i) & 0xC0u) == 0x80u; };
        if (lead < 0x80) return 1;
        // Leads 0xC0 and 0xC1 could only encode ASCII in overlong form, so they fall through to
        // the final 0, as do stray continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
        if (lead >= 0xE0 && lead <= 0xEF) {
            const unsigned second = byte(1);
            if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
            if (lead == 0xED && second > 0x9F) return 0;  // a surrogate
            return continuation(1) && continuation(2) ? 3 : 0;
        }
        if (lead >= 0xF0 && lead <= 0xF4) {
            const unsigned second = byte(1);
            if (lead == 0xF0 && second < 0x90) return 0;  // overlong
            if (lead == 0xF4 && second > 0x8F) return 0;  // past U+10FFFF
            return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
        }
        return 0;
    }

    bool String(std::string& out, std::string& error) {
        // Text is appended to out without clearing it, and a failure can leave a partial string
        // there.
        ++at_;  // the opening quote
        for (;;) {
            if (AtEnd()) {
                Fail(error, "a string without its closing quote");
                return false;
            }
            const unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            // Raw line breaks and tabs end up here too. 0x7F is let through.
            if (c < 0x20) {
                Fail(error, "a control character in a string (write it as an escape)");
                return false;
            }
            if (c == '\\') {
                if (!Escape(out, error)) return false;
                continue;
            }
            const size_t length = Utf8Length();
            if (length == 0) {
                Fail(error, "bytes that are not UTF-8");
                return false;
            }
            out.append(text_, at_, length);
            at_ += length;
        }
    }

    bool Escape(std::string& out, std::string& error) {
        const size_t start = at_;
        ++at_;
        const char c = Peek();
        ++at_;
        switch (c) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default:
                // Besides pointing the message at the backslash, this undoes a cursor that went
                // one past the end when the text stops right after it.
                at_ = start;
                Fail(error, "an unknown escape");
                return false;
        }
        uint32_t unit = 0;
        if (!Hex4(unit)) {
            at_ = start;
            Fail(error, "\\u needs four hexadecimal digits");
            return false;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            at_ = start;
            Fail(error, "a low surrogate escape without its high half");
            return false;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            if (text_.compare(at_, 2, "\\u") != 0 || (at_ += 2, !Hex4(low)) || low < 0xDC00 ||
                low > 0xDFFF) {
                at_ = start;
                Fail(error, "a high surrogate escape without its low half");
                return false;
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, unit);
        return true;
    }

    const std::string& text_;
    const JsonLimits& limits_;
    size_t at_ = 0;
    // Runs over the whole tree, not per container.
    size_t values_ = 0;
};

}  // namespace

// A linear search; the pointer refers into members and lasts only as long as that vector is
// unchanged. Null means the key is absent, which differs from a member whose kind is Null.
const JsonValue* JsonValue::Find(const std::string& key) const {
    for (const auto& [name, value] : members)
        if (name == key) return &value;
    return nullptr;
}

std::optional<JsonValue> ParseJson(const std::string& text, std::string& error,
                                   const JsonLimits& limits) {
    // error is written only on failure; after a success it still holds whatever the caller had in
    // it.
    return Parser(text, limits).Document(error);
}

std::string JsonLocation(const std::string& text, size_t offset) {
    // Columns count characters, not bytes: UTF-8 continuation bytes are skipped.
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

const char* JsonKindName(JsonValue::Kind kind) {
    switch (kind) {
        case JsonValue::Kind::Null: return "null";
        case JsonValue::Kind::Bool: return "true or false";
        case JsonValue::Kind::Number: return "a number";
        case JsonValue::Kind::String: return "a string";
        case JsonValue::Kind::Array: return "an array";
        case JsonValue::Kind::Object: return "an object";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch,
    // compilers can warn when a new kind is left out.
    return "a value";
}

}  // namespace host
