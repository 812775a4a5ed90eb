// The filter's settings record:
//   <id> " BRIGHTNESS" <decimal> " CONTRAST" <decimal> ";" <zero byte>
#include <stdlib.h>
#include <string.h>

#include "brightness_contrast_filter.h"
#include "decimal_text.h"
#include "image_filter_layout.h"

namespace {

const char kBrightnessKeyword[] = " BRIGHTNESS";
const char kContrastKeyword[] = " CONTRAST";
constexpr size_t kBrightnessKeywordLength = sizeof kBrightnessKeyword - 1;  // 11
constexpr size_t kContrastKeywordLength = sizeof kContrastKeyword - 1;      // 9

char* Append(char* out, const char* bytes, size_t length) {
    memcpy(out, bytes, length);
    return out + length;
}

// First occurrence of `keyword` that lies wholly inside [begin, end).
const char* FindKeyword(const char* begin, const char* end, const char* keyword, size_t length) {
    for (const char* p = begin; static_cast<size_t>(end - p) >= length; ++p) {
        if (memcmp(p, keyword, length) == 0) return p;
    }
    return nullptr;
}

}  // namespace

const char* BrightnessContrastFilter::GetSettings() {
    char brightnessText[bc::kMaxDecimalLength];
    char contrastText[bc::kMaxDecimalLength];
    const size_t brightnessLength = bc::FormatDecimal(brightness, brightnessText);
    const size_t contrastLength = bc::FormatDecimal(contrast, contrastText);

    // 4 identifier bytes + 11 + 9 keyword bytes + ';' + zero byte = 26.
    const size_t size = 26 + brightnessLength + contrastLength;
    char* block = static_cast<char*>(malloc(size));
    // Without a new block the old one stays as it was: the object remains
    // usable and the next call tries again.
    if (block == nullptr) return nullptr;

    const uint32_t id = GetId();
    char* out = block;
    image_filter_layout::StoreId(id, out);
    out += 4;
    out = Append(out, kBrightnessKeyword, kBrightnessKeywordLength);
    out = Append(out, brightnessText, brightnessLength);
    out = Append(out, kContrastKeyword, kContrastKeywordLength);
    out = Append(out, contrastText, contrastLength);
    *out++ = ';';
    *out = '\0';

    free(settingsText);
    settingsText = block;
    return settingsText;
}

// The record is read in place, without copying it out first: a keyword
// cannot span the ';' (neither keyword contains one), and a number stops at
// the ';' (not white space, a sign or a digit), so nothing past the ';' can
// influence the values. That needs no scratch memory and so cannot fail.
const char* BrightnessContrastFilter::SetSettings(const char* text) {
    if (text == nullptr) return nullptr;
    const char* end = strchr(text, ';');
    if (end == nullptr) return nullptr;

    const char* found = FindKeyword(text, end, kBrightnessKeyword, kBrightnessKeywordLength);
    if (found != nullptr) brightness = bc::ParseDecimal(found + kBrightnessKeywordLength);
    found = FindKeyword(text, end, kContrastKeyword, kContrastKeywordLength);
    if (found != nullptr) contrast = bc::ParseDecimal(found + kContrastKeywordLength);

    return end[1] == '\0' ? nullptr : end;
}
