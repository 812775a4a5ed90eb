// SetSettings on arbitrary text, checked against an independent model of
// the reader, and every record the filter then builds read back byte for
// byte by a fresh instance.
//
// The input, zero-terminated, is walked as joined records on one instance:
// SetSettings, then again from the byte after the ';' it returns, until it
// returns null. After each call the filter's record must be exactly the one
// the model predicts.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brightness_contrast_filter.h"
#include "fuzz_check.h"

extern "C" ImageFilter* CreateInstance(void);

namespace {

struct Values {
    int32_t brightness = 0;  // what a fresh instance holds
    int32_t contrast = 0;
};

// atol's reading, by the C library, saturated to 32 bits.
int32_t ReadNumber(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The model: the first ';' ends the record; each keyword's first
// occurrence before it sets its value.
struct Prediction {
    Values values;
    const char* result;
};

Prediction Predict(const char* text, Values values) {
    const char* end = std::strchr(text, ';');
    if (end == nullptr) return Prediction{values, nullptr};
    const std::string record(text, end);
    const size_t b = record.find(" BRIGHTNESS");
    if (b != std::string::npos) values.brightness = ReadNumber(record.c_str() + b + 11);
    const size_t c = record.find(" CONTRAST");
    if (c != std::string::npos) values.contrast = ReadNumber(record.c_str() + c + 9);
    return Prediction{values, end[1] == '\0' ? nullptr : end};
}

std::string RecordOf(Values v) {
    return "KOVR BRIGHTNESS" + std::to_string(v.brightness) + " CONTRAST" +
           std::to_string(v.contrast) + ";";
}

void CheckRecord(BasicImageFilter* filter, const std::string& expected) {
    const char* record = filter->GetSettings();
    FUZZ_CHECK(record != nullptr, "GetSettings returned null");
    FUZZ_CHECK(std::strlen(record) == expected.size() &&
                   std::memcmp(record, expected.c_str(), expected.size() + 1) == 0,
               "record \"%s\", expected \"%s\"", record, expected.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size block: a read past the terminator is a finding.
    char* text = static_cast<char*>(std::malloc(size + 1));
    if (text == nullptr) return 0;
    if (size != 0) std::memcpy(text, data, size);
    text[size] = '\0';

    BasicImageFilter* filter = static_cast<BasicImageFilter*>(CreateInstance());
    FUZZ_CHECK(filter != nullptr, "CreateInstance returned null");
    Values values;
    for (const char* at = text;;) {
        const Prediction predicted = Predict(at, values);
        const char* result = filter->SetSettings(at);
        FUZZ_CHECK(result == predicted.result,
                   "SetSettings at offset %td returned offset %td, expected %td", at - text,
                   result ? result - text : -1, predicted.result ? predicted.result - text : -1);
        values = predicted.values;
        CheckRecord(filter, RecordOf(values));
        if (result == nullptr) break;
        at = result + 1;
    }

    // The record the filter now builds, restored into a fresh instance,
    // comes back byte for byte.
    const std::string built = filter->GetSettings();
    BasicImageFilter* reader = static_cast<BasicImageFilter*>(CreateInstance());
    FUZZ_CHECK(reader != nullptr, "CreateInstance returned null");
    FUZZ_CHECK(reader->SetSettings(built.c_str()) == nullptr, "a record alone must return null");
    CheckRecord(reader, built);

    delete static_cast<ImageFilter*>(reader);
    delete static_cast<ImageFilter*>(filter);
    std::free(text);
    return 0;
}
