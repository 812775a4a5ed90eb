// Getting values into a filter the only way the contract allows: a settings
// record handed to SetSettings. The record is built from values (--set
// NAME=VALUE, and --brightness and --contrast as its shorthands) by the
// module's manifest, or comes from --settings text or a --settings-file,
// where a text of several joined records contributes the one whose
// identifier bytes are the module's GetId.
#ifndef FILTERHOST_FILTER_SETTINGS_H
#define FILTERHOST_FILTER_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_filter.h"
#include "module_manifest.h"

namespace filterhost {

struct SettingValue {
    std::string name;  // the manifest's parameter name
    int64_t value = 0;
    std::string option;  // as given: "--set", "--brightness", "--contrast"
};

struct SettingsRequest {
    std::vector<SettingValue> values;           // in the order given
    std::optional<std::string> recordText;      // --settings
    std::string recordTextName = "--settings";  // how messages name recordText
    std::optional<std::string> recordFile;      // --settings-file

    bool HasValues() const { return !values.empty(); }
    bool HasRecord() const { return recordText.has_value() || recordFile.has_value(); }
};

// Adds --set's NAME=VALUE (VALUE a whole decimal number). On a malformed
// argument, or a parameter already given, returns false and sets `error`.
bool AddSetting(SettingsRequest& request, const std::string& option, const std::string& name,
                const char* value, std::string& error);
bool AddSetOption(SettingsRequest& request, const char* argument, std::string& error);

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
    std::string source;   // what to name in messages: "--settings", the file, "--set"
    PickedRecord picked;  // the record given to SetSettings
    std::vector<std::string> notices;
};

// Builds or reads the record that `request` describes and hands it to the
// filter's SetSettings. Values need the module's `manifest` (null when it
// has none): a name it does not know is an error listing the names it
// does. With no request at all, applies the manifest's defaults, or
// without a manifest the record of the fresh instance itself. A record
// given as text that does not follow the manifest gives notices. On
// failure returns nothing; `errorFile` and `error` then form the error line.
std::optional<AppliedSettings> ApplySettings(BasicImageFilter& filter,
                                             const host::ModuleManifest* manifest,
                                             const SettingsRequest& request, std::string& errorFile,
                                             std::string& error);

}  // namespace filterhost

#endif
