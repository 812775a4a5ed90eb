// The host library's JSON reader and manifest format on arbitrary bytes.
//
// Any value the reader accepts is written out again in one canonical form
// (by this file, independently of the reader), and that text must read back
// to the same form: the reader and its escapes lose nothing and invent
// nothing. A text that is a manifest must give records that read back to
// the values they were built from. The input is also read as a settings
// record of a fixed manifest, which must never fail in any way but words.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_check.h"
#include "json_reader.h"
#include "module_manifest.h"

namespace {

void WriteString(const std::string& text, std::string& out) {
    out += '"';
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

void Write(const host::JsonValue& value, std::string& out) {
    using Kind = host::JsonValue::Kind;
    switch (value.kind) {
        case Kind::Null: out += "null"; break;
        case Kind::Bool: out += value.boolean ? "true" : "false"; break;
        case Kind::Number: out += value.number; break;
        case Kind::String: WriteString(value.string, out); break;
        case Kind::Array:
            out += '[';
            for (size_t i = 0; i < value.items.size(); ++i) {
                if (i > 0) out += ',';
                Write(value.items[i], out);
            }
            out += ']';
            break;
        case Kind::Object:
            out += '{';
            for (size_t i = 0; i < value.members.size(); ++i) {
                if (i > 0) out += ',';
                WriteString(value.members[i].first, out);
                out += ':';
                Write(value.members[i].second, out);
            }
            out += '}';
            break;
    }
}

bool OneLine(const std::string& text) { return text.find('\n') == std::string::npos; }

const host::ModuleManifest& FixedManifest() {
    static const host::ModuleManifest manifest = [] {
        std::string error;
        std::optional<host::ModuleManifest> parsed = host::ParseManifest(
            "{\"manifest_version\": 1, \"module\": \"m\", \"id\": \"KOVR\", \"name\": \"M\", "
            "\"description\": \"d\", \"version\": \"1\", \"contract_version\": 1, "
            "\"parameters\": [{\"name\": \"b\", \"keyword\": \" BRIGHTNESS\", \"label\": \"B\", "
            "\"type\": \"int32\", \"default\": 0, \"minimum\": -5, \"maximum\": 5, "
            "\"record_minimum\": -100, \"record_maximum\": 100, \"description\": \"b\"}, "
            "{\"name\": \"c\", \"keyword\": \" CONTRAST\", \"label\": \"C\", \"type\": \"int32\", "
            "\"default\": 0, \"minimum\": 0, \"maximum\": 0, \"record_minimum\": -2147483648, "
            "\"record_maximum\": 2147483647, \"description\": \"c\"}]}",
            error);
        FUZZ_CHECK(parsed, "the fixed manifest: %s", error.c_str());
        return *parsed;
    }();
    return manifest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string error;
    const std::optional<host::JsonValue> value = host::ParseJson(text, error);
    FUZZ_CHECK(value || (!error.empty() && OneLine(error)), "a refusal without a one-line reason");
    if (value) {
        std::string canonical;
        Write(*value, canonical);
        const std::optional<host::JsonValue> again = host::ParseJson(canonical, error);
        FUZZ_CHECK(again, "the canonical form does not read: %s\n%s", error.c_str(),
                   canonical.c_str());
        std::string twice;
        Write(*again, twice);
        FUZZ_CHECK(twice == canonical, "the canonical form changed:\n%s\n%s", canonical.c_str(),
                   twice.c_str());
    }

    const std::optional<host::ModuleManifest> manifest = host::ParseManifest(text, error);
    FUZZ_CHECK(manifest || OneLine(error), "a manifest refusal of more than one line");
    if (manifest) {
        FUZZ_CHECK(manifest->idBytes.size() == 4, "an identifier of %zu bytes",
                   manifest->idBytes.size());
        // Each parameter at each end of both its ranges, the rest at their defaults.
        for (size_t i = 0; i < manifest->parameters.size(); ++i) {
            const host::ManifestParameter& p = manifest->parameters[i];
            for (const int64_t v :
                 {p.defaultValue, p.minimum, p.maximum, p.recordMinimum, p.recordMaximum}) {
                std::vector<int64_t> values = host::DefaultValues(*manifest);
                values[i] = v;
                const std::string record = host::RecordFromValues(*manifest, values);
                const host::RecordReading reading = host::ReadRecord(*manifest, record);
                FUZZ_CHECK(reading.problems.empty(), "the record %s: %s", record.c_str(),
                           reading.problems[0].c_str());
                for (size_t j = 0; j < values.size(); ++j)
                    FUZZ_CHECK(reading.values[j] == values[j], "the record %s: parameter %zu",
                               record.c_str(), j);
            }
        }
    }

    const host::RecordReading reading = host::ReadRecord(FixedManifest(), text);
    for (const std::string& problem : reading.problems)
        FUZZ_CHECK(OneLine(problem), "a problem of more than one line: %s", problem.c_str());
    return 0;
}
