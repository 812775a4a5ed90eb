/*
 * Reads the JSON manifest of a module into checked fields, and uses those fields to write and read
 * the text records that carry parameter values. ReadManifest loads a bounded file and hands its
 * text to ParseManifest, which walks the parsed object through an ObjectReader and calls
 * ReadParameter for each entry of "parameters". The readers share one error string, where an empty
 * string means success so far and the first problem stays. A record is the four identifier bytes,
 * then keyword and decimal number pairs, then ';': RecordFromValues writes it and ReadRecord takes
 * it apart. RecordWithValues joins the two, reading a current record, applying assignments and
 * writing a new one.
 */
#include "module_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>

#include "json_reader.h"
#include "settings_records.h"

namespace host {

namespace {

const std::string kModuleSuffix = ".so";

// Reads the members of one JSON object into a manifest or a parameter,
// checking kinds and ranges; the first problem found is kept in `error`.
class ObjectReader {
public:
    // Keeps references to the text, the object and the error, so all three must outlive the
    // reader. `error` must be empty on entry, or the reader counts as failed from the start.
    ObjectReader(const std::string& text, const JsonValue& object, std::string what,
                 std::string& error)
        : text_(text), object_(object), what_(std::move(what)), error_(error) {}

    bool ok() const { return error_.empty(); }

    // Fails unless every member is one of `known` or an extension ("x-...").
    void OnlyKnown(std::initializer_list<const char*> known) {
        // The loop does not stop at an unknown member, but Problem keeps only the first, so the
        // member written earliest is the one reported. A key of just "x" is no extension, since
        // both characters of the prefix are compared.
        for (const auto& [key, value] : object_.members) {
            bool found = key.compare(0, 2, "x-") == 0;
            for (const char* name : known) found = found || key == name;
            if (!found)
                Problem(value, "\"" + key + "\" is not a member of " + what_ +
                                   " (extensions start with \"x-\")");
        }
    }

    // Returns null in three cases: a problem was found earlier, the member is absent, or it has
    // another kind. Only an absent optional member leaves ok() true. As reads after a failure do
    // nothing, callers can list them one after another and test ok() at the end.
    const JsonValue* Member(const char* key, JsonValue::Kind kind, bool required) {
        if (!ok()) return nullptr;
        const JsonValue* value = object_.Find(key);
        if (value == nullptr) {
            if (required) Problem(object_, what_ + " has no \"" + key + "\"");
            return nullptr;
        }
        if (value->kind != kind) {
            Problem(*value, "\"" + std::string(key) + "\" must be " + JsonKindName(kind));
            return nullptr;
        }
        return value;
    }

    // A string of one line: no control characters, at most `maxLength` bytes.
    std::string Text(const char* key, bool required, bool mayBeEmpty, size_t maxLength = 1000) {
        const JsonValue* value = Member(key, JsonValue::Kind::String, required);
        if (value == nullptr) return {};
        const std::string& text = value->string;
        // An empty string is told apart from an absent member here: absence was settled by Member
        // above, so this complains only about a "" that was really written.
        if (text.empty() && !mayBeEmpty) Problem(*value, "\"" + std::string(key) + "\" is empty");
        if (text.size() > maxLength)
            Problem(*value, "\"" + std::string(key) + "\" is longer than " +
                                std::to_string(maxLength) + " bytes");
        for (const char c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                Problem(*value, "\"" + std::string(key) + "\" holds a control character");
                break;
            }
        // The text is returned even when a check above failed, so callers must consult ok() before
        // they rely on it.
        return text;
    }

    // Required, with both bounds inclusive. Returns 0 on failure, which may lie outside the range,
    // so the result means something only while ok() holds.
    int64_t Integer(const char* key, int64_t lowest, int64_t highest) {
        const JsonValue* value = Member(key, JsonValue::Kind::Number, true);
        if (value == nullptr) return 0;
        // `integer` is empty for numbers written with a fraction or exponent, so 5.0 and 1e2 are
        // refused even though their values are whole. The message quotes the number as written for
        // that reason.
        if (!value->integer || *value->integer < lowest || *value->integer > highest) {
            Problem(*value, "\"" + std::string(key) + "\" must be an integer from " +
                                std::to_string(lowest) + " to " + std::to_string(highest) +
                                ", not " + value->number);
            return 0;
        }
        return *value->integer;
    }

    // One line whatever the file holds: keys are quoted as they are written.
    void Problem(const JsonValue& at, const std::string& what) {
        // Later problems are dropped, because they often follow from the first. The location is
        // that of `at`, so for a member it points to the value and not to the key.
        if (ok()) error_ = JsonLocation(text_, at.offset) + ": " + Printable(what);
    }

    const JsonValue& object() const { return object_; }

private:
    const std::string& text_;
    const JsonValue& object_;
    std::string what_;
    std::string& error_;
};

// Digits and '_' are accepted only after the first character.
bool IsNameCharacter(char c, bool first) {
    if (c >= 'a' && c <= 'z') return true;
    return !first && ((c >= '0' && c <= '9') || c == '_');
}

// A parameter's name works as a --set name and a Python keyword: lower-case
// letters, digits and '_', starting with a letter.
bool IsParameterName(const std::string& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (!IsNameCharacter(name[i], i == 0)) return false;
    return true;
}

// With no '/' allowed and no leading '.', a name stays a single path component and can be neither
// "." nor "..". Kernel names go through the same test.
bool IsModuleName(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

// Upper-case letters, digits and '_' only, not starting with a digit. Empty is refused, so callers
// must treat an absent variable separately.
bool IsVariableName(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (const char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// The identifier as written: four characters, each one byte of the record
// (U+0001 to U+00FF, as the byte of that value), none of them ';'.
bool IdFromText(const std::string& text, std::string& bytes) {
    bytes.clear();
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        unsigned code = lead;
        if (lead >= 0x80) {
            // Only two-byte UTF-8 leads can encode U+0080 to U+00FF; longer forms are refused at
            // once. The continuation byte is not checked here, because the text comes from the
            // JSON reader, which has already checked its UTF-8.
            if ((lead & 0xE0) != 0xC0 || i + 1 >= text.size()) return false;
            // Joins five bits of the lead with six of the next byte: C3 A9 gives (3 << 6) | 0x29 =
            // 0xE9, which becomes one record byte. A lead of C4 or more gives at least 0x100 and
            // is refused below.
            code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            if (code > 0xFF) return false;
            i += 2;
        } else {
            ++i;
        }
        if (code == 0 || code == ';') return false;
        bytes += static_cast<char>(code);
    }
    // Counts record bytes, not bytes of the UTF-8 text, so four accented letters that take eight
    // bytes in the file still pass.
    return bytes.size() == 4;
}

// A keyword precedes a decimal number in the record: printable ASCII, no
// ';' (the record's end), not ending in a digit, sign or blank (they would
// run into its number), nor starting with a digit (it would run into the
// number before it).
bool IsKeyword(const std::string& keyword) {
    if (keyword.empty() || keyword.size() > 64) return false;
    // Bytes from 0x80 up are refused whether char is signed or not: they are negative and so below
    // 0x20, or above 0x7E.
    for (const char c : keyword)
        if (c < 0x20 || c > 0x7E || c == ';') return false;
    const char first = keyword.front(), last = keyword.back();
    if (first >= '0' && first <= '9') return false;
    // With a keyword "r2" and the value 5 the record would hold "r25", which no longer shows where
    // the number starts. A blank inside or at the start of a keyword is allowed.
    return !((last >= '0' && last <= '9') || last == '-' || last == '+' || last == ' ');
}

// Returns nothing exactly when `error` has been set. It makes its own reader over the caller's
// error string, so a failure here also turns the caller's ok() false. `index` counts from 0, while
// messages count from 1.
std::optional<ManifestParameter> ReadParameter(const std::string& text, const JsonValue& value,
                                               size_t index, std::string& error) {
    ObjectReader reader(text, value, "parameter " + std::to_string(index + 1), error);
    if (value.kind != JsonValue::Kind::Object) {
        reader.Problem(value, "each parameter must be an object");
        return std::nullopt;
    }
    reader.OnlyKnown({"name", "keyword", "label", "type", "default", "minimum", "maximum",
                      "record_minimum", "record_maximum", "unit", "description"});
    ManifestParameter parameter;
    parameter.name = reader.Text("name", true, false, 64);
    // The ok() test must come first: it proves that the required member exists, so the Find below
    // cannot return null. The same pattern recurs for the other members.
    if (reader.ok() && !IsParameterName(parameter.name))
        reader.Problem(*value.Find("name"),
                       "\"name\" must be lower-case letters, digits and '_', starting with a "
                       "letter");
    parameter.keyword = reader.Text("keyword", true, false, 64);
    if (reader.ok() && !IsKeyword(parameter.keyword))
        reader.Problem(*value.Find("keyword"),
                       "\"keyword\" must be printable ASCII without ';', not starting with a "
                       "digit, not ending in a digit, sign or blank");
    parameter.label = reader.Text("label", true, false);
    parameter.type = reader.Text("type", true, false);
    if (reader.ok() && parameter.type != "int32")
        reader.Problem(*value.Find("type"), "\"type\" must be \"int32\"");
    // Each range is bounded by values already read, so the order of these calls matters. Together
    // they ensure record_minimum <= minimum <= default <= maximum <= record_maximum, all within
    // int32. With a record range of 0 to 100 and a minimum of 10, a maximum of 5 is refused
    // because it must be from 10 to 100.
    const int64_t lowest = INT32_MIN, highest = INT32_MAX;
    parameter.recordMinimum = reader.Integer("record_minimum", lowest, highest);
    parameter.recordMaximum = reader.Integer("record_maximum", parameter.recordMinimum, highest);
    parameter.minimum = reader.Integer("minimum", parameter.recordMinimum, parameter.recordMaximum);
    parameter.maximum = reader.Integer("maximum", parameter.minimum, parameter.recordMaximum);
    parameter.defaultValue = reader.Integer("default", parameter.minimum, parameter.maximum);
    parameter.unit = reader.Text("unit", false, true);
    parameter.description = reader.Text("description", true, false);
    if (!reader.ok()) return std::nullopt;
    return parameter;
}

}  // namespace

// Returns a pointer into `parameters`, which is valid only while that vector is neither changed
// nor destroyed.
const ManifestParameter* ModuleManifest::Find(const std::string& parameterName) const {
    for (const ManifestParameter& parameter : parameters)
        if (parameter.name == parameterName) return &parameter;
    return nullptr;
}

std::string ModuleManifest::ParameterNames() const {
    std::string names;
    for (const ManifestParameter& parameter : parameters)
        names += (names.empty() ? "" : ", ") + parameter.name;
    return names.empty() ? "none" : names;
}

// Returns a manifest only if no check failed; a partly filled one never leaves this function.
// `path` is not set here, since the text may come from anywhere; ReadManifest adds it.
std::optional<ModuleManifest> ParseManifest(const std::string& text, std::string& error) {
    JsonLimits limits;
    limits.maxBytes = kMaxManifestBytes;
    limits.maxDepth = 8;
    limits.maxValues = 20000;
    const std::optional<JsonValue> document = ParseJson(text, error, limits);
    if (!document) return std::nullopt;
    // The reader takes a non-empty error for a failure, so text left by the caller must go before
    // the reader is used.
    error.clear();
    ObjectReader reader(text, *document, "the manifest", error);
    if (document->kind != JsonValue::Kind::Object) {
        reader.Problem(*document, "the manifest must be an object");
        return std::nullopt;
    }
    reader.OnlyKnown({"manifest_version", "module", "id", "name", "description", "version",
                      "contract_version", "kernel_variable", "kernels", "parameters"});
    ModuleManifest manifest;
    // The lowest and highest accepted values are the same, so any other manifest version is
    // refused.
    manifest.manifestVersion =
        reader.Integer("manifest_version", kManifestVersion, kManifestVersion);
    manifest.module = reader.Text("module", true, false, 255);
    if (reader.ok() && !IsModuleName(manifest.module))
        reader.Problem(*document->Find("module"),
                       "\"module\" must be a file name without \".so\" (letters, digits, '_', "
                       "'-', '.')");
    const std::string idText = reader.Text("id", true, false, 16);
    if (reader.ok()) {
        if (!IdFromText(idText, manifest.idBytes)) {
            reader.Problem(*document->Find("id"),
                           "\"id\" must be four characters from U+0001 to U+00FF, none of them "
                           "';'");
        } else {
            // Goes from the last byte to the first, so that idBytes[0] lands in the lowest eight
            // bits: "abcd" gives 0x64636261. The cast to unsigned char keeps bytes above 0x7F from
            // being sign-extended over the others.
            for (int i = 3; i >= 0; --i)
                manifest.id = (manifest.id << 8) |
                              static_cast<unsigned char>(manifest.idBytes[static_cast<size_t>(i)]);
        }
    }
    manifest.name = reader.Text("name", true, false);
    manifest.description = reader.Text("description", true, false);
    manifest.version = reader.Text("version", true, false, 64);
    manifest.contractVersion = reader.Integer("contract_version", 1, 1);
    manifest.kernelVariable = reader.Text("kernel_variable", false, false, 64);
    // Text returns an empty string for an absent optional member, and IsVariableName refuses an
    // empty one. Asking Find first lets the member be left out.
    if (reader.ok() && document->Find("kernel_variable") != nullptr &&
        !IsVariableName(manifest.kernelVariable))
        reader.Problem(*document->Find("kernel_variable"),
                       "\"kernel_variable\" must be an environment variable's name (A-Z, 0-9, "
                       "'_')");
    if (const JsonValue* kernels = reader.Member("kernels", JsonValue::Kind::Array, false)) {
        std::set<std::string> seen;
        for (const JsonValue& kernel : kernels->items) {
            if (kernel.kind != JsonValue::Kind::String || kernel.string.empty() ||
                kernel.string.size() > 64 || !IsModuleName(kernel.string)) {
                reader.Problem(kernel, "each kernel must be a name (letters, digits, '_', '-')");
                break;
            }
            // insert reports false in `second` when the name is already in the set, which is how a
            // repeated kernel is noticed.
            if (!seen.insert(kernel.string).second) {
                reader.Problem(kernel, "the kernel \"" + kernel.string + "\" is listed twice");
                break;
            }
            manifest.kernels.push_back(kernel.string);
        }
    }
    // An empty "kernels" array needs no variable. A non-empty list proves that the member exists,
    // so Find cannot return null here.
    if (reader.ok() && !manifest.kernels.empty() && manifest.kernelVariable.empty())
        reader.Problem(*document->Find("kernels"), "\"kernels\" needs a \"kernel_variable\"");
    if (const JsonValue* parameters = reader.Member("parameters", JsonValue::Kind::Array, true)) {
        // Identical keywords need no test of their own: a string contains itself, so the overlap
        // test below refuses them too.
        std::set<std::string> names, keywords;
        for (size_t i = 0; i < parameters->items.size() && reader.ok(); ++i) {
            const JsonValue& item = parameters->items[i];
            std::optional<ManifestParameter> parameter = ReadParameter(text, item, i, error);
            if (!parameter) break;
            if (!names.insert(parameter->name).second) {
                reader.Problem(item, "two parameters are called \"" + parameter->name + "\"");
                break;
            }
            // A keyword inside another would be found where the other stands.
            for (const std::string& other : keywords)
                if (other.find(parameter->keyword) != std::string::npos ||
                    parameter->keyword.find(other) != std::string::npos) {
                    // With "r" and "radius" both allowed, the text "radius5" could be read from
                    // either keyword. The break leaves only the inner loop; the outer one ends
                    // because ok() is now false, and the manifest is dropped after it.
                    reader.Problem(item, "the keyword \"" + parameter->keyword + "\" and \"" +
                                             other + "\" overlap");
                    break;
                }
            keywords.insert(parameter->keyword);
            manifest.parameters.push_back(std::move(*parameter));
        }
    }
    if (!reader.ok()) return std::nullopt;
    return manifest;
}

std::optional<ModuleManifest> ReadManifest(const std::string& path, std::string& error) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO; the type
    // check below then refuses it. O_CLOEXEC keeps the descriptor out of programs started by exec.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat info;
    std::string text;
    // Asks about the open descriptor and not the path, so the answer concerns the very file that
    // is read, even if the path is replaced meanwhile.
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular && static_cast<uint64_t>(info.st_size) <= kMaxManifestBytes) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(chunk, static_cast<size_t>(n));
            // The file may grow after fstat, so the limit is enforced on what was read as well.
            // The text can exceed it by less than one chunk before the loop stops.
            if (text.size() > kMaxManifestBytes) break;
        }
    }
    close(fd);
    // Must come before the size test: if fstat failed, `info` was never filled in.
    if (!regular) {
        error = "not a regular file";
        return std::nullopt;
    }
    if (text.size() > kMaxManifestBytes ||
        static_cast<uint64_t>(info.st_size) > kMaxManifestBytes) {
        error = "larger than " + std::to_string(kMaxManifestBytes) + " bytes";
        return std::nullopt;
    }
    std::optional<ModuleManifest> manifest = ParseManifest(text, error);
    if (manifest) manifest->path = path;
    return manifest;
}

// Swaps a final ".so" for ".json", or else appends ".json": "dir/blur.so" gives "dir/blur.json"
// and "dir/blur" gives the same.
std::string ManifestPathFor(const std::string& modulePath) {
    const size_t slash = modulePath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The strict comparison asks for at least one character before the suffix within the file
    // name. "dir/.so" has 7 characters, not more than 4 + 3, so it becomes "dir/.so.json".
    if (modulePath.size() > nameStart + kModuleSuffix.size() &&
        modulePath.compare(modulePath.size() - kModuleSuffix.size(), kModuleSuffix.size(),
                           kModuleSuffix) == 0)
        return modulePath.substr(0, modulePath.size() - kModuleSuffix.size()) + ".json";
    return modulePath + ".json";
}

// `values` runs parallel to manifest.parameters. Missing values at its end are filled with
// defaults and surplus ones ignored. With identifier "abcd", keywords "r" and "s" and values 5 and
// -7 the result is "abcdr5s-7;". Ranges are not checked here.
std::string RecordFromValues(const ModuleManifest& manifest, const std::vector<int64_t>& values) {
    std::string record = manifest.idBytes;
    for (size_t i = 0; i < manifest.parameters.size(); ++i) {
        record += manifest.parameters[i].keyword;
        record +=
            std::to_string(i < values.size() ? values[i] : manifest.parameters[i].defaultValue);
    }
    return record + ";";
}

std::vector<int64_t> DefaultValues(const ModuleManifest& manifest) {
    std::vector<int64_t> values;
    for (const ManifestParameter& parameter : manifest.parameters)
        values.push_back(parameter.defaultValue);
    return values;
}

// Changes `values` only on success; an unknown name or a value out of range leaves it as it was.
bool AssignValue(const ModuleManifest& manifest, const std::string& name, int64_t value,
                 std::vector<int64_t>& values, std::string& error) {
    for (size_t i = 0; i < manifest.parameters.size(); ++i) {
        const ManifestParameter& parameter = manifest.parameters[i];
        if (parameter.name != name) continue;
        // The bounds are those of the record, not the narrower `minimum` and `maximum`, so a value
        // outside the latter can still be assigned.
        if (value < parameter.recordMinimum || value > parameter.recordMaximum) {
            error = name + ": " + std::to_string(value) + " is outside what the record takes (" +
                    std::to_string(parameter.recordMinimum) + " to " +
                    std::to_string(parameter.recordMaximum) + ")";
            return false;
        }
        // A short vector is completed before the write, so that values[i] exists. With three
        // parameters and one value given, the defaults of the second and third are appended and
        // the first is kept.
        if (values.size() < manifest.parameters.size()) {
            const std::vector<int64_t> defaults = DefaultValues(manifest);
            values.insert(values.end(), defaults.begin() + static_cast<long>(values.size()),
                          defaults.end());
        }
        values[i] = value;
        return true;
    }
    error = "no parameter \"" + name + "\" in " + manifest.module +
            " (its parameters: " + manifest.ParameterNames() + ")";
    return false;
}

// Collects problems instead of stopping at the first, and leaves a value empty where the record
// gives none. For keywords "r" and "s", "abcdr5 s-7;" gives 5 and -7 with the blank skipped.
RecordReading ReadRecord(const ModuleManifest& manifest, const std::string& record) {
    RecordReading reading;
    const size_t count = manifest.parameters.size();
    reading.values.assign(count, std::nullopt);
    std::vector<bool> seen(count, false);
    // Without a ';' find returns npos, the largest size_t, so min picks the record's length. What
    // follows the first ';' is ignored.
    const size_t end = std::min(record.find(';'), record.size());
    if (end < 4) {
        reading.problems.push_back("shorter than the four identifier bytes");
        return reading;
    }
    // A wrong identifier is only noted; the parameters are still read from the fifth byte on.
    if (record.compare(0, 4, manifest.idBytes) != 0)
        reading.problems.push_back("its identifier bytes are not " + manifest.module + "'s");
    const std::string text = record.substr(0, end);
    // The longest keyword that starts at `at`, or count.
    auto keywordAt = [&](size_t at) {
        // `count` is no valid index and stands for "no keyword here". ParseManifest refuses
        // overlapping keywords, so the choice of the longest matters only for a manifest built
        // some other way.
        size_t best = count;
        for (size_t i = 0; i < count; ++i) {
            const std::string& keyword = manifest.parameters[i].keyword;
            if (text.compare(at, keyword.size(), keyword) == 0 &&
                (best == count || keyword.size() > manifest.parameters[best].keyword.size()))
                best = i;
        }
        return best;
    };
    for (size_t at = 4; at < end;) {
        const size_t index = keywordAt(at);
        if (index == count) {
            // Blanks are skipped only after the keyword test, so a keyword that itself starts with
            // a blank is still recognised.
            if (text[at] == ' ' || text[at] == '\t') {
                ++at;
                continue;
            }
            // Gathers everything up to the next keyword or the end into one problem, so a run of
            // unknown text is reported once and not byte by byte. The message quotes at most 40
            // bytes of it.
            size_t stop = at + 1;
            while (stop < end && keywordAt(stop) == count) ++stop;
            reading.problems.push_back("\"" +
                                       Printable(text.substr(at, std::min<size_t>(stop - at, 40))) +
                                       "\" is not a parameter of " + manifest.module);
            at = stop;
            continue;
        }
        const ManifestParameter& parameter = manifest.parameters[index];
        at += parameter.keyword.size();
        const char* start = text.c_str() + at;
        char* after = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
        // otherwise be taken for this number's. It also skips leading white space and accepts a
        // sign.
        errno = 0;
        const long long value = std::strtoll(start, &after, 10);
        const bool saturated = errno == ERANGE;
        if (after == start) {
            reading.problems.push_back("\"" + parameter.keyword + "\" has no number (reads as 0)");
            // What stands there instead is part of this problem, not another.
            while (at < end && keywordAt(at) == count) ++at;
            // Marks the keyword as met although its value stays empty, so a later appearance with
            // a number is reported as a repeat and its number is not taken.
            seen[index] = true;
            continue;
        }
        if (seen[index]) {
            reading.problems.push_back("\"" + parameter.keyword +
                                       "\" appears twice (the first counts)");
        } else {
            // A value out of range is reported but still stored. On overflow strtoll returns the
            // nearest 64-bit limit, and `saturated` makes sure that this is reported too; the
            // message quotes the digits as written.
            reading.values[index] = static_cast<int64_t>(value);
            if (saturated || value < parameter.recordMinimum || value > parameter.recordMaximum)
                reading.problems.push_back(
                    parameter.name + " " +
                    Printable(std::string(start, static_cast<size_t>(after - start))) +
                    " is outside what the record takes (" +
                    std::to_string(parameter.recordMinimum) + " to " +
                    std::to_string(parameter.recordMaximum) + ")");
        }
        seen[index] = true;
        // Continues right after the number. At least one character was consumed, so the loop
        // advances, and `text` was cut at `end`, so the number cannot reach past it.
        at = static_cast<size_t>(after - text.c_str());
    }
    return reading;
}

// Gives one value per parameter, in manifest order, with the default where the record has none.
// The problems ReadRecord found are dropped, so callers who need them must call it themselves.
std::vector<int64_t> ValuesOrDefaults(const ModuleManifest& manifest, const std::string& record) {
    const RecordReading reading = ReadRecord(manifest, record);
    std::vector<int64_t> values = DefaultValues(manifest);
    for (size_t i = 0; i < values.size(); ++i)
        if (reading.values[i]) values[i] = *reading.values[i];
    return values;
}

std::optional<std::string> RecordWithValues(
    const ModuleManifest& manifest, const std::string& current,
    const std::vector<std::pair<std::string, int64_t>>& assignments, std::string& error) {
    std::vector<int64_t> values = ValuesOrDefaults(manifest, current);
    // Assignments apply in order, so the last one for a name wins. The first failure discards the
    // whole result, with `error` set by AssignValue.
    for (const auto& [name, value] : assignments)
        if (!AssignValue(manifest, name, value, values, error)) return std::nullopt;
    // The record is built anew from the manifest, so unknown text in `current`, its spacing and
    // its own identifier bytes are not carried over.
    return RecordFromValues(manifest, values);
}

}  // namespace host
