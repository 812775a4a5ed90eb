// JSON string literals of arbitrary bytes: module names, identifiers and
// records can hold anything, and the document must still parse.
#include <gtest/gtest.h>

#include "json_text.h"

namespace {

TEST(JsonString, EscapesWhatJsonForbidsAndKeepsValidUtf8) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", "\"\""},
        {"plain KOVR;", "\"plain KOVR;\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nnext\ttab", "\"line\\nnext\\u0009tab\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x7f", "\"\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82\""},
        // Not UTF-8: a lone continuation byte, a cut sequence, an overlong
        // form, a surrogate; each byte stands alone.
        {"\x80", "\"\\u0080\""},
        {"\xc3", "\"\\u00c3\""},
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
    };
    for (const auto& c : cases) EXPECT_EQ(filterhost::JsonString(c.in), c.out) << c.in;
}

}  // namespace
