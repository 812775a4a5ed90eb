// The JSON reader, the manifest format, and records built and read the way
// a manifest describes them; our module's own manifest against its kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json_reader.h"
#include "kernel_registry.h"
#include "module_manifest.h"

namespace {

// Checks the layers from the bottom up: JSON text to values, values to a manifest, and a manifest
// to settings records and back. Refusals are kept in tables whose rows pair an input with a piece
// of the expected message, so a message can gain detail without breaking a row. The manifest rows
// all start from one valid text made by Manifest and alter it, which ties each refusal to its
// change. The last tests read manifest files, including the one built beside the module.
TEST(JsonReader, ReadsEveryKindAndDecodesEscapes) {
    std::string error;
    // White space around the value is allowed. The last number in the array is 2^63, one more than
    // a signed 64-bit integer holds.
    const std::optional<host::JsonValue> value = host::ParseJson(
        " {\"a\": [true, false, null, -0, 12, 1.5e3, 9223372036854775808],\n"
        "  \"s\": \"q\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00 \xc3\xa9\"} ",
        error);
    ASSERT_TRUE(value) << error;
    const host::JsonValue& a = *value->Find("a");
    ASSERT_EQ(a.items.size(), 7u);
    EXPECT_TRUE(a.items[0].boolean);
    EXPECT_EQ(a.items[2].kind, host::JsonValue::Kind::Null);
    // The integer is optional, so this also proves that "-0" counts as an integer; an empty one
    // would not equal 0.
    EXPECT_EQ(a.items[3].integer, 0);
    EXPECT_EQ(a.items[4].integer, 12);
    // A number keeps its text as written, so nothing is lost when it has no integer form.
    EXPECT_EQ(a.items[5].number, "1.5e3");
    EXPECT_FALSE(a.items[5].integer);  // not written as an integer
    EXPECT_FALSE(a.items[6].integer);  // past 64 bits
    // The escaped and the raw e-acute give the same two bytes. The surrogate pair joins into one
    // character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is four bytes in UTF-8.
    EXPECT_EQ(value->Find("s")->string, "q\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80 \xc3\xa9");
}

TEST(JsonReader, RefusesWhatTheGrammarDoesNotAllowAndSaysWhere) {
    // Rows that name a line and column pin the position as well, both counted from 1. In {"a": 1,}
    // the brace is column 9, the place where the next key should start.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "line 1, column 1: the text ends where a value should be"},
        {"{\"a\": 1,}", "line 1, column 9: expected a key in quotes"},
        {"[1,]", "line 1, column 4: not a JSON value"},
        {"[01]", "a number with a leading zero"},
        {"[1.]", "no digits after the decimal point"},
        {"[-]", "a '-' without digits"},
        {"{\"a\": 1, \"a\": 2}", "the key \"a\" appears twice"},
        {"\"\xc3\"", "bytes that are not UTF-8"},
        {"\"\xc0\xaf\"", "bytes that are not UTF-8"},          // overlong '/'
        {"\"\xed\xa0\x80\"", "bytes that are not UTF-8"},      // a surrogate
        {"\"\xf4\x90\x80\x80\"", "bytes that are not UTF-8"},  // past U+10FFFF
        {"\"\\ud800\"", "a high surrogate escape without its low half"},
        {"\"\\udc00\"", "a low surrogate escape without its high half"},
        {"\"\\u12g4\"", "\\u needs four hexadecimal digits"},
        {"\"\\x\"", "an unknown escape"},
        {"\"a\nb\"", "line 1, column 3: a control character in a string"},
        {"\xef\xbb\xbf{}", "a byte order mark"},
        {"{} {}", "text after the value"},
        {"// note\n{}", "not a JSON value"},
        {"[tru]", "not a JSON value"},
        {"{\"a\" 1}", "expected ':' after the key"},
        {"\"open", "a string without its closing quote"},
        {"[1,\n  2,\n  x]", "line 3, column 3: not a JSON value"},
        {std::string(33, '[') + std::string(33, ']'), "nested deeper than 32"},
        {"{\"k\\u0001\": 1, \"k\\u0001\": 2}", "the key \"k\\x01\" appears twice"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(host::ParseJson(c.text, error)) << c.text;
        // The text is searched for anywhere in the message, so rows without a position accept any.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
    }
    host::JsonLimits small;
    small.maxValues = 3;
    std::string error;
    // The array counts as a value too: one array and three numbers make four, one over the limit.
    EXPECT_FALSE(host::ParseJson("[1, 2, 3]", error, small));
    EXPECT_NE(error.find("more than 3 values"), std::string::npos) << error;
    small.maxBytes = 4;
    // Six bytes against a limit of four. The value limit of 3 still applies but is just met, by
    // one array and two numbers, so only the size can be the reason.
    EXPECT_FALSE(host::ParseJson("[1, 2]", error, small));
    EXPECT_NE(error.find("larger than 4 bytes"), std::string::npos) << error;
}

// A manifest of one parameter, with `replace` applied: each pair replaces
// the first occurrence of its first text by its second.
std::string Manifest(const std::vector<std::pair<std::string, std::string>>& replace = {}) {
    // Valid as it stands, with the ranges nested: the default 5 lies within 0 to 10, and that lies
    // within the record's -100 to 100.
    std::string text =
        "{\"manifest_version\": 1, \"module\": \"gain\", \"id\": \"GAIN\", \"name\": \"Gain\",\n"
        " \"description\": \"Scales\", \"version\": \"2.0\", \"contract_version\": 1,\n"
        " \"parameters\": [{\"name\": \"gain\", \"keyword\": \" GAIN\", \"label\": \"Gain\",\n"
        "   \"type\": \"int32\", \"default\": 5, \"minimum\": 0, \"maximum\": 10,\n"
        "   \"record_minimum\": -100, \"record_maximum\": 100, \"unit\": \"\",\n"
        "   \"description\": \"How much\"}]}";
    // Pairs are applied in turn, each to the result of the one before. The quotes in a search text
    // matter: "version" with its quotes does not match inside "manifest_version".
    for (const auto& [from, to] : replace) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // The expectation above does not stop the function, and replace throws when given npos, so
        // a text that was not found is skipped after being reported.
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

TEST(ModuleManifest, ReadsEveryField) {
    std::string error;
    // The replacements add what the plain text lacks: an identifier character above ASCII, a
    // member starting with "x-", which is let through although the format does not know it, and a
    // kernel list with its variable.
    const std::optional<host::ModuleManifest> manifest = host::ParseManifest(
        Manifest({{"\"id\": \"GAIN\"", "\"id\": \"G\\u00ffNx\", \"x-vendor\": {\"any\": 1}"},
                  {"\"contract_version\": 1,",
                   "\"contract_version\": 1, \"kernel_variable\": \"GAIN_KERNEL\", "
                   "\"kernels\": [\"fast\", \"plain\"],"}}),
        error);
    ASSERT_TRUE(manifest) << error;
    EXPECT_EQ(manifest->idBytes, "G\xffNx");
    // 'G' is 0x47 and ends up in the lowest byte; 'x' is 0x78 and ends up in the highest.
    EXPECT_EQ(manifest->id, 0x784EFF47u);  // lowest byte first
    EXPECT_EQ(manifest->kernels, (std::vector<std::string>{"fast", "plain"}));
    ASSERT_EQ(manifest->parameters.size(), 1u);
    const host::ManifestParameter& gain = manifest->parameters[0];
    EXPECT_EQ(gain.keyword, " GAIN");
    EXPECT_EQ(gain.defaultValue, 5);
    EXPECT_EQ(gain.recordMinimum, -100);
    EXPECT_EQ(manifest->ParameterNames(), "gain");
}

TEST(ModuleManifest, RefusesWhatTheFormatDoesNotAllow) {
    // The keyword rows keep records unambiguous. If " GAIN2" were allowed, " GAIN25" could be
    // GAIN2 with 5 or GAIN with 25; after a value of 1, the keyword "2GAIN" would read as
    // "12GAIN". " GAINS" is refused beside " GAIN" because the shorter keyword also matches at the
    // start of the longer one.
    const struct {
        std::vector<std::pair<std::string, std::string>> replace;
        const char* error;
    } cases[] = {
        {{{"\"manifest_version\": 1", "\"manifest_version\": 2"}}, "\"manifest_version\" must be"},
        {{{"\"module\": \"gain\"", "\"module\": \"a/b\""}}, "\"module\" must be a file name"},
        {{{"\"GAIN\"", "\"GAI\""}}, "\"id\" must be four characters"},
        {{{"\"GAIN\"", "\"GA;N\""}}, "\"id\" must be four characters"},
        {{{"\"GAIN\"", "\"GA\\u0100N\""}}, "\"id\" must be four characters"},
        {{{"\"name\": \"Gain\",", ""}}, "the manifest has no \"name\""},
        {{{"\"Scales\"", "\"two\\nlines\""}}, "\"description\" holds a control character"},
        {{{"\"version\": \"2.0\"", "\"version\": 2"}}, "\"version\" must be a string"},
        {{{"\"contract_version\": 1", "\"contract_version\": 2"}}, "\"contract_version\" must be"},
        {{{"\"contract_version\": 1", "\"contract_version\": 1, \"kernels\": [\"a\"]"}},
         "\"kernels\" needs a \"kernel_variable\""},
        {{{"\"contract_version\": 1",
           "\"contract_version\": 1, \"kernel_variable\": \"K\", \"kernels\": [\"a\", \"a\"]"}},
         "the kernel \"a\" is listed twice"},
        {{{"\"contract_version\": 1", "\"contract_version\": 1, \"kernel_variable\": \"lower\""}},
         "an environment variable's name"},
        {{{"\"version\"", "\"verison\""}}, "\"verison\" is not a member of the manifest"},
        {{{"\"label\"", "\"lable\""}}, "\"lable\" is not a member of parameter 1"},
        {{{"\"type\": \"int32\"", "\"type\": \"float\""}}, "\"type\" must be \"int32\""},
        {{{"\"name\": \"gain\"", "\"name\": \"Gain\""}}, "\"name\" must be lower-case letters"},
        {{{"\" GAIN\"", "\" GAIN;\""}}, "\"keyword\" must be printable ASCII"},
        {{{"\" GAIN\"", "\" GAIN2\""}}, "not ending in a digit"},
        {{{"\" GAIN\"", "\"2GAIN\""}}, "not starting with a digit"},
        {{{"\"default\": 5", "\"default\": 11"}}, "\"default\" must be an integer from 0 to 10"},
        {{{"\"default\": 5", "\"default\": 5.0"}}, "\"default\" must be an integer"},
        {{{"\"minimum\": 0", "\"minimum\": -101"}}, "\"minimum\" must be an integer from -100"},
        {{{"\"maximum\": 10", "\"maximum\": -1"}}, "\"maximum\" must be an integer from 0 to 100"},
        {{{"\"record_maximum\": 100", "\"record_maximum\": 2147483648"}},
         "\"record_maximum\" must be an integer from -100 to 2147483647"},
        {{{"\"parameters\": [", "\"parameters\": [3, "}}, "each parameter must be an object"},
        {{{"}]}",
           "}, {\"name\": \"gain\", \"keyword\": \" X\", \"label\": \"X\", \"type\": "
           "\"int32\", \"default\": 0, \"minimum\": 0, \"maximum\": 0, "
           "\"record_minimum\": 0, \"record_maximum\": 0, \"description\": \"x\"}]}"}},
         "two parameters are called \"gain\""},
        {{{"}]}",
           "}, {\"name\": \"more\", \"keyword\": \" GAINS\", \"label\": \"X\", \"type\": "
           "\"int32\", \"default\": 0, \"minimum\": 0, \"maximum\": 0, "
           "\"record_minimum\": 0, \"record_maximum\": 0, \"description\": \"x\"}]}"}},
         "the keyword \" GAINS\" and \" GAIN\" overlap"},
        {{{"{\"manifest_version\"", "[{\"manifest_version\""}, {"}]}", "}]}]"}},
         "the manifest must be an object"},
    };
    for (const auto& c : cases) {
        const std::string text = Manifest(c.replace);
        std::string error;
        EXPECT_FALSE(host::ParseManifest(text, error)) << text;
        EXPECT_NE(error.find(c.error), std::string::npos) << text << "\ngave: " << error;
        // Every refusal begins with a position, including those about meaning, such as a default
        // out of range, and not just syntax errors.
        EXPECT_EQ(error.compare(0, 5, "line "), 0) << error;
    }
}

TEST(ModuleManifest, BuildsAndReadsRecordsAsItDescribesThem) {
    std::string error;
    const std::optional<host::ModuleManifest> parsed = host::ParseManifest(Manifest(), error);
    ASSERT_TRUE(parsed) << error;
    const host::ModuleManifest& manifest = *parsed;
    // The identifier, then the keyword with its leading space, the default 5 and the closing
    // semicolon.
    EXPECT_EQ(host::RecordFromValues(manifest, host::DefaultValues(manifest)), "GAIN GAIN5;");

    std::vector<int64_t> values = host::DefaultValues(manifest);
    // -100 is below the parameter's minimum of 0 and is still taken: assignment checks the record
    // range, not the narrower one.
    EXPECT_TRUE(host::AssignValue(manifest, "gain", -100, values, error));
    EXPECT_EQ(host::RecordFromValues(manifest, values), "GAIN GAIN-100;");
    // One past the record's maximum of 100.
    EXPECT_FALSE(host::AssignValue(manifest, "gain", 101, values, error));
    EXPECT_EQ(error, "gain: 101 is outside what the record takes (-100 to 100)");
    EXPECT_FALSE(host::AssignValue(manifest, "gian", 1, values, error));
    EXPECT_EQ(error, "no parameter \"gian\" in gain (its parameters: gain)");
    // With no values to change, the record comes back as it was.
    EXPECT_EQ(host::RecordWithValues(manifest, "GAIN GAIN7;", {}, error), "GAIN GAIN7;");
    // An empty record is accepted as a starting point; the identifier then comes from the
    // manifest.
    EXPECT_EQ(host::RecordWithValues(manifest, "", {{"gain", 3}}, error), "GAIN GAIN3;");

    // The value is optional so that a parameter without a readable number differs from one set to
    // 0. A problem does not discard what was read: 500 is reported and kept, a record with a
    // foreign identifier still yields its 1, and a number too long for 64 bits stops at the
    // largest one.
    const struct {
        const char* record;
        std::optional<int64_t> value;
        const char* problem;  // "" for none
    } cases[] = {
        {"GAIN GAIN7;", 7, ""},
        {"GAIN GAIN 7 ;", 7, ""},  // white space before the number, as atol reads it
        {"GAIN;", std::nullopt, ""},
        {"GAIN GAINx;", std::nullopt, "\" GAIN\" has no number (reads as 0)"},
        {"GAIN GAIN1 GAIN2;", 1, "\" GAIN\" appears twice (the first counts)"},
        {"GAIN GAIN500;", 500, "gain 500 is outside what the record takes (-100 to 100)"},
        {"GAIN GAIN99999999999999999999;", INT64_MAX, "is outside what the record takes"},
        {"GAIN GIAN3 GAIN4;", 4, "\"GIAN3\" is not a parameter of gain"},
        {"GAIN GAIN1\x01;", 1, "\"\\x01\" is not a parameter of gain"},
        {"GAIN GAIN1\x7f;", 1, "\"\\x7f\" is not a parameter of gain"},
        {"XXXX GAIN1;", 1, "its identifier bytes are not gain's"},
        {"GA", std::nullopt, "shorter than the four identifier bytes"},
    };
    for (const auto& c : cases) {
        const host::RecordReading reading = host::ReadRecord(manifest, c.record);
        EXPECT_EQ(reading.values[0], c.value) << c.record;
        if (*c.problem == '\0') {
            // The first problem is looked up only if the expectation fails, which is exactly when
            // there is one.
            EXPECT_TRUE(reading.problems.empty()) << c.record << ": " << reading.problems[0];
        } else {
            // Fatal, because the next check indexes the first problem. It also makes sure that one
            // mistake is not reported twice.
            ASSERT_EQ(reading.problems.size(), 1u) << c.record;
            EXPECT_NE(reading.problems[0].find(c.problem), std::string::npos)
                << c.record << ": " << reading.problems[0];
        }
    }
}

TEST(ModuleManifest, PathBesideTheModule) {
    // A final ".so" is replaced by ".json"; a name without it just gets ".json" added.
    EXPECT_EQ(host::ManifestPathFor("/lib/image-filter/blur.so"), "/lib/image-filter/blur.json");
    EXPECT_EQ(host::ManifestPathFor("blur"), "blur.json");
    // Only the last part of the path counts, so "dir.so" is left alone. A file called just ".so"
    // has no name before the ending, so it is extended, not replaced.
    EXPECT_EQ(host::ManifestPathFor("dir.so/.so"), "dir.so/.so.json");
}

// The manifest built beside our module: its version is the project's, and
// its kernel list holds every kernel the module's switch knows here.
TEST(ModuleManifest, OursDescribesOurModule) {
    const std::string path = host::ManifestPathFor(BC_MODULE_PATH);
    std::string error;
    const std::optional<host::ModuleManifest> manifest = host::ReadManifest(path, error);
    ASSERT_TRUE(manifest) << path << ": " << error;
    EXPECT_EQ(manifest->module, "brightness_contrast");
    EXPECT_EQ(manifest->idBytes, "KOVR");
    EXPECT_EQ(manifest->version, PROJECT_VERSION);
    EXPECT_EQ(manifest->kernelVariable, "BRIGHTNESS_CONTRAST_KERNEL");
    // Checks one direction only: each kernel in the registry must be in the manifest, while the
    // manifest may name others.
    for (size_t i = 0; i < bc::kKernelCount; ++i)
        EXPECT_NE(std::find(manifest->kernels.begin(), manifest->kernels.end(),
                            bc::kKernelRegistry[i].name),
                  manifest->kernels.end())
            << bc::kKernelRegistry[i].name;
    EXPECT_EQ(manifest->ParameterNames(), "brightness, contrast");
    // Values are given in parameter order, so 10 is brightness and -20 is contrast.
    EXPECT_EQ(host::RecordFromValues(*manifest, {10, -20}), "KOVR BRIGHTNESS10 CONTRAST-20;");
}

TEST(ModuleManifest, ReadRefusesWhatIsNoManifestFile) {
    std::string error;
    EXPECT_FALSE(host::ReadManifest("/nonexistent/x.json", error));
    // The message has no path in it, unlike the module loader's; a caller that wants one adds it,
    // as the test above does.
    EXPECT_EQ(error, "No such file or directory");
    // It exists and can be opened but is a device, so this is a different refusal from the one for
    // a missing file.
    EXPECT_FALSE(host::ReadManifest("/dev/null", error));
    EXPECT_EQ(error, "not a regular file");
    const std::string big = ::testing::TempDir() + "big_manifest.json";
    // One byte over the limit of 262144. Spaces alone are no manifest either, so getting the size
    // message shows that the size is what was refused, not the content.
    std::ofstream(big) << std::string(host::kMaxManifestBytes + 1, ' ');
    EXPECT_FALSE(host::ReadManifest(big, error));
    EXPECT_EQ(error, "larger than 262144 bytes");
    std::remove(big.c_str());
}

}  // namespace
