// What a host does with settings records: keep a copy of one, and take a
// text of several joined records apart.
#ifndef HOST_SETTINGS_RECORDS_H
#define HOST_SETTINGS_RECORDS_H

#include <optional>
#include <string>
#include <vector>

// The contract header: on the include path (the build, pkg-config's flags),
// or installed beside this directory (include/image_filter/).
#if __has_include("image_filter.h")
#include "image_filter.h"
#else
#include "../image_filter/image_filter.h"
#endif

namespace host {

// The object's current record, copied out: the block GetSettings returns
// belongs to the object and is valid only until its next GetSettings call.
// Nothing when the object could not build one (out of memory).
std::optional<std::string> CopySettings(BasicImageFilter& filter);

// A record's four identifier bytes as the 32-bit value GetId returns.
// Nothing when the record is shorter than four bytes.
std::optional<uint32_t> RecordId(const std::string& record);

// The record bytes that stand for `id` (little-endian, as they begin a record).
std::string IdBytes(uint32_t id);

struct SplitText {
    std::vector<std::string> records;  // each ends with its ';'
    std::string trailing;              // text after the last ';' (not a record)
};

// Splits joined records at the positions SetSettings reports: each record
// ends at its first ';', and the next one starts right after it.
SplitText SplitRecords(const std::string& text);

// id bytes, " BRIGHTNESS", b, " CONTRAST", c, ";": the record a
// brightness-contrast filter builds for these values.
std::string ValuesRecord(uint32_t id, int32_t brightness, int32_t contrast);

// A record or identifier with every byte outside printable ASCII as \xNN.
std::string Printable(const std::string& bytes);

}  // namespace host

#endif
