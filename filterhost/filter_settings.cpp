#include "filter_settings.h"

#include "file_io.h"
#include "settings_records.h"

namespace filterhost {

namespace {

constexpr uint64_t kMaxSettingsFileBytes = 1 << 20;

bool OnlyWhiteSpace(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

std::optional<PickedRecord> PickRecord(const std::string& text, uint32_t id, std::string& error,
                                       std::vector<std::string>& notices) {
    // SplitRecords cuts where SetSettings' returned ';' pointers would lead a
    // walk; splitting first means only the chosen record ever reaches the
    // filter (SetSettings applies whatever it reads, whoever's it is).
    const host::SplitText split = host::SplitRecords(text);
    if (split.records.empty()) {
        // A zero byte ends the text a module reads, whatever follows it.
        const size_t zero = text.find('\0');
        error = zero != std::string::npos && text.find(';', zero) != std::string::npos
                    ? "no settings record: the record holds a zero byte at offset " +
                          std::to_string(zero) + ", before its ';'"
                    : "no settings record: no ';' found";
        return std::nullopt;
    }
    if (!OnlyWhiteSpace(split.trailing))
        notices.push_back("text after the last ';' ignored: \"" + host::Printable(split.trailing) +
                          "\"");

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
        seen += (seen.empty() ? "\"" : ", \"") + host::Printable(record.substr(0, 4)) + "\"";
    }
    if (!picked) {
        error = "no record for filter \"" + host::Printable(host::IdBytes(id)) + "\" among " +
                std::to_string(split.records.size()) +
                (split.records.size() == 1 ? " record" : " records") + " (found " + seen + ")";
    }
    return picked;
}

std::optional<AppliedSettings> ApplySettings(BasicImageFilter& filter,
                                             const SettingsRequest& request, std::string& errorFile,
                                             std::string& error) {
    AppliedSettings applied;
    const uint32_t id = filter.GetId();
    std::string text;
    if (request.recordFile) {
        applied.source = *request.recordFile;
        std::vector<uint8_t> bytes;
        if (!image_io::ReadWholeFile(*request.recordFile, kMaxSettingsFileBytes, bytes, error)) {
            errorFile = applied.source;
            return std::nullopt;
        }
        text.assign(bytes.begin(), bytes.end());
    } else if (request.recordText) {
        applied.source = request.recordTextName;
        text = *request.recordText;
    } else {
        applied.source = "--brightness/--contrast";
        text = host::ValuesRecord(id, request.brightness.value_or(0), request.contrast.value_or(0));
    }
    std::optional<PickedRecord> picked = PickRecord(text, id, error, applied.notices);
    if (!picked) {
        errorFile = applied.source;
        return std::nullopt;
    }
    applied.picked = *picked;
    // A lone record: SetSettings reports that nothing follows it.
    if (filter.SetSettings(applied.picked.record.c_str()) != nullptr)
        applied.notices.push_back("the module's SetSettings did not stop at the record's ';'");
    return applied;
}

}  // namespace filterhost
