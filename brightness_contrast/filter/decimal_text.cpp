#include "decimal_text.h"

namespace bc {

size_t FormatDecimal(int32_t value, char* out) {
    // The magnitude in unsigned arithmetic: -INT32_MIN does not fit int32.
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char reversed[10];
    size_t digits = 0;
    do {
        reversed[digits++] = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0);

    size_t length = 0;
    if (value < 0) out[length++] = '-';
    while (digits > 0) out[length++] = reversed[--digits];
    return length;
}

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t ParseDecimal(const char* text) {
    while (IsSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';

    // Accumulate up to one past the largest magnitude; more digits cannot
    // change the saturated result.
    const uint64_t limit = 2147483648u;
    uint64_t magnitude = 0;
    for (; IsDigit(*text); ++text) {
        if (magnitude <= limit) magnitude = magnitude * 10u + static_cast<uint64_t>(*text - '0');
    }
    if (negative) return magnitude >= limit ? INT32_MIN : -static_cast<int32_t>(magnitude);
    return magnitude >= limit ? INT32_MAX : static_cast<int32_t>(magnitude);
}

}  // namespace bc
