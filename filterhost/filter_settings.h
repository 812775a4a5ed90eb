// Getting values into a filter the only way the contract allows: a settings
// record handed to SetSettings. The record comes from --brightness and
// --contrast, from --settings text or from a --settings-file, and a text of
// several joined records contributes the one whose identifier bytes are the
// module's GetId.
#ifndef FILTERHOST_FILTER_SETTINGS_H
#define FILTERHOST_FILTER_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_filter.h"

namespace filterhost {

struct SettingsRequest {
    std::optional<int32_t> brightness;
    std::optional<int32_t> contrast;
    std::optional<std::string> recordText;      // --settings
    std::string recordTextName = "--settings";  // how messages name recordText
    std::optional<std::string> recordFile;      // --settings-file

    bool HasValues() const { return brightness.has_value() || contrast.has_value(); }
    bool HasRecord() const { return recordText.has_value() || recordFile.has_value(); }
};

struct PickedRecord {
    std::string record;  // one record, ending with its ';'
    size_t index = 0;    // 1-based position in the chain
    size_t count = 0;    // records in the chain
};

// Chooses the record for filter `id` from `text` (one record or several
// joined). On failure returns nothing and sets `error`, which names the
// identifiers that were there. `notices` gets remarks (ignored trailing
// text, further records for the same filter).
std::optional<PickedRecord> PickRecord(const std::string& text, uint32_t id, std::string& error,
                                       std::vector<std::string>& notices);

struct AppliedSettings {
    std::string
        source;  // what to name in messages: "--settings", the file, "--brightness/--contrast"
    PickedRecord picked;  // the record given to SetSettings
    std::vector<std::string> notices;
};

// Builds or reads the record that `request` describes and hands it to the
// filter's SetSettings. With no request at all, applies brightness 0 and
// contrast 0 (the identity). On failure returns nothing; `errorFile` and
// `error` then form the error line.
std::optional<AppliedSettings> ApplySettings(BasicImageFilter& filter,
                                             const SettingsRequest& request, std::string& errorFile,
                                             std::string& error);

}  // namespace filterhost

#endif
