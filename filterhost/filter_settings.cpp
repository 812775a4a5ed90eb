/*
 * Turns the user's request into one settings record and hands it to the filter. AddSetting and
 * AddSetOption collect named values while options are parsed; ApplySettings later picks one source
 * of text, lets PickRecord find the record with the filter's own identifier, and calls
 * SetSettings. Named values for a module without a manifest take a separate path that builds the
 * record directly. A failure comes back as an empty result with the error text set, and conditions
 * that don't stop the work are gathered as notices.
 */
#include "filter_settings.h"

#include <cerrno>
#include <cstdlib>

#include "file_io.h"
#include "settings_records.h"

namespace filterhost {

namespace {

constexpr uint64_t kMaxSettingsFileBytes = 1 << 20;

bool OnlyWhiteSpace(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The manifest's name for messages: its file, or the module's.
std::string ManifestName(const host::ModuleManifest& manifest) {
    const size_t slash = manifest.path.rfind('/');
    return slash == std::string::npos ? manifest.path : manifest.path.substr(slash + 1);
}

}  // namespace

namespace {

// A module without a manifest: --brightness and --contrast still give the
// brightness-contrast record, as they always have, with a notice that the
// module may not read it; --set needs the manifest's names.
std::optional<AppliedSettings> ShorthandsWithoutManifest(BasicImageFilter& filter,
                                                         const SettingsRequest& request,
                                                         std::string& errorFile,
                                                         std::string& error) {
    // Both start at 0, so when only one of the two options is given the other goes into the record
    // as 0.
    int32_t brightness = 0, contrast = 0;
    for (const SettingValue& value : request.values) {
        if (value.option == "--set") {
            errorFile = value.option;
            error =
                "the module has no manifest, so its parameters are unknown (give a record "
                "with --settings)";
            return std::nullopt;
        }
        // The options took only 32-bit values.
        (value.name == "brightness" ? brightness : contrast) = static_cast<int32_t>(value.value);
    }
    AppliedSettings applied;
    applied.source = "--brightness/--contrast";
    const uint32_t id = filter.GetId();
    const std::string record = host::ValuesRecord(id, brightness, contrast);
    applied.notices.push_back(
        "the module has no manifest; given as the brightness-contrast "
        "record \"" +
        host::Printable(record) + "\", which it may not read");
    // PickRecord isn't needed here: the record was just built with the filter's own identifier, so
    // it is number 1 of 1.
    applied.picked = PickedRecord{record, 1, 1};
    // This call is what applies the record. A non-null return means the module sees more text
    // after it, which earns a notice but doesn't undo the result.
    if (filter.SetSettings(record.c_str()) != nullptr)
        applied.notices.push_back("the module's SetSettings did not stop at the record's ';'");
    return applied;
}

}  // namespace

bool AddSetting(SettingsRequest& request, const std::string& option, const std::string& name,
                const char* value, std::string& error) {
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(value, &end, 10);
    // strtoll itself would skip a leading blank, so " 5" has to be refused by hand. "12.5" fails
    // because end stops at the '.', and 9223372036854775808 because errno becomes ERANGE.
    if (*value == '\0' || *end != '\0' || errno != 0 || *value == ' ' || *value == '\t') {
        error = option + ": " + name + ": not a whole number: '" + value + "'";
        return false;
    }
    // Duplicates are matched by parameter name, not by option, so the same name given once through
    // its own option and once through --set is an error rather than a silent override.
    for (const SettingValue& given : request.values)
        if (given.name == name) {
            error = option + ": " + name + " is already given (" + given.option + ")";
            return false;
        }
    request.values.push_back({name, static_cast<int64_t>(number), option});
    return true;
}

bool AddSetOption(SettingsRequest& request, const char* argument, std::string& error) {
    const std::string text = argument;
    // The cut is at the first '=': "gain=5" gives the name "gain" and the value "5". "=5" is
    // refused below, while "gain=" passes on an empty value that AddSetting refuses.
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        error = "--set: give NAME=VALUE, not '" + text + "'";
        return false;
    }
    return AddSetting(request, "--set", text.substr(0, equals), argument + equals + 1, error);
}

std::optional<PickedRecord> PickRecord(const std::string& text, uint32_t id, std::string& error,
                                       std::vector<std::string>& notices) {
    // SplitRecords cuts where SetSettings' returned ';' pointers would lead a
    // walk; splitting first means only the chosen record ever reaches the
    // filter (SetSettings applies whatever it reads, whoever's it is).
    const host::SplitText split = host::SplitRecords(text);
    if (split.records.empty()) {
        // A zero byte ends the text a module reads, whatever follows it.
        const size_t zero = text.find('\0');
        // Tells a record cut short by a zero byte from text that has no ';' at all. For the bytes
        // A, B, zero, C, ';' the message names offset 2.
        error = zero != std::string::npos && text.find(';', zero) != std::string::npos
                    ? "no settings record: the record holds a zero byte at offset " +
                          std::to_string(zero) + ", before its ';'"
                    : "no settings record: no ';' found";
        return std::nullopt;
    }
    if (!OnlyWhiteSpace(split.trailing))
        notices.push_back("text after the last ';' ignored: \"" + host::Printable(split.trailing) +
                          "\"");

    // The first record with the filter's identifier wins. The loop still runs to the end, so that
    // later matches get a notice and the error below can list each identifier found.
    std::optional<PickedRecord> picked;
    std::string seen;
    for (size_t i = 0; i < split.records.size(); ++i) {
        const std::string& record = split.records[i];
        if (host::RecordId(record) == id) {
            if (!picked) {
                picked = PickedRecord{record, i + 1, split.records.size()};
            } else {
                notices.push_back("record " + std::to_string(i + 1) + " is also for " +
                                  host::Printable(host::IdBytes(id)) + " and was ignored");
            }
        }
        // substr(0, 4) takes the identifier bytes, and simply yields less when the record is
        // shorter than four.
        seen += (seen.empty() ? "\"" : ", \"") + host::Printable(record.substr(0, 4)) + "\"";
    }
    if (!picked) {
        error = "no record for filter \"" + host::Printable(host::IdBytes(id)) + "\" among " +
                std::to_string(split.records.size()) +
                (split.records.size() == 1 ? " record" : " records") + " (found " + seen + ")";
    }
    return picked;
}

// Sources are tried in a fixed order: named values, a record file, record text, the manifest's
// defaults, then the filter's own current record. Each failure sets errorFile to the option or
// source at fault and returns before SetSettings is called, so the filter keeps the settings it
// had.
std::optional<AppliedSettings> ApplySettings(BasicImageFilter& filter,
                                             const host::ModuleManifest* manifest,
                                             const SettingsRequest& request, std::string& errorFile,
                                             std::string& error) {
    AppliedSettings applied;
    const uint32_t id = filter.GetId();
    std::string text;
    bool given = false;  // the text came from the user, not built here
    if (request.HasValues()) {
        applied.source = request.values.size() == 1 ? request.values[0].option : "--set";
        if (manifest == nullptr)
            return ShorthandsWithoutManifest(filter, request, errorFile, error);
        // Starting from the manifest's defaults means a parameter the user didn't name gets its
        // default, not whatever the filter holds at the moment.
        std::vector<int64_t> values = host::DefaultValues(*manifest);
        for (const SettingValue& value : request.values)
            if (!host::AssignValue(*manifest, value.name, value.value, values, error)) {
                errorFile = value.option;
                return std::nullopt;
            }
        // The module's own identifier: a manifest that says otherwise gets
        // a FAIL from the validator, and the record still reaches the filter.
        text = host::IdBytes(id) + host::RecordFromValues(*manifest, values).substr(4);
    } else if (request.recordFile) {
        applied.source = *request.recordFile;
        std::vector<uint8_t> bytes;
        if (!image_io::ReadWholeFile(*request.recordFile, kMaxSettingsFileBytes, bytes, error)) {
            errorFile = applied.source;
            return std::nullopt;
        }
        // Copied by range, not as a C string, so zero bytes in the file survive and PickRecord can
        // report their offset.
        text.assign(bytes.begin(), bytes.end());
        given = true;
    } else if (request.recordText) {
        applied.source = request.recordTextName;
        text = *request.recordText;
        given = true;
    } else if (manifest != nullptr) {
        applied.source = "the defaults";
        // substr(4) drops the identifier the manifest wrote and the filter's own takes its place;
        // otherwise a differing manifest would make PickRecord find no match.
        text = host::IdBytes(id) +
               host::RecordFromValues(*manifest, host::DefaultValues(*manifest)).substr(4);
    } else {
        applied.source = "the fresh instance";
        const std::optional<std::string> own = host::CopySettings(filter);
        if (!own) {
            errorFile = applied.source;
            error = "the module's GetSettings returned no record";
            return std::nullopt;
        }
        text = *own;
    }
    std::optional<PickedRecord> picked = PickRecord(text, id, error, applied.notices);
    if (!picked) {
        errorFile = applied.source;
        return std::nullopt;
    }
    applied.picked = *picked;
    // Only a record the user supplied is checked against the manifest. Problems become notices and
    // the record is applied all the same.
    if (given && manifest != nullptr)
        for (const std::string& problem : host::ReadRecord(*manifest, picked->record).problems)
            applied.notices.push_back("does not follow " + ManifestName(*manifest) + ": " +
                                      problem);
    // A lone record: SetSettings reports that nothing follows it.
    if (filter.SetSettings(applied.picked.record.c_str()) != nullptr)
        applied.notices.push_back("the module's SetSettings did not stop at the record's ';'");
    return applied;
}

}  // namespace filterhost
