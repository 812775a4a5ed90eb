// Checks of the settings record: its framing, SetSettings' return value,
// and a record surviving the trip to a second instance.
#include <cstring>

#include "check_support.h"
#include "settings_records.h"

namespace filterhost {

namespace {

// Empty when `record` is framed right for `id`, otherwise what is wrong.
std::string FramingProblem(const char* record, uint32_t id) {
    // Tested before the string is built, since constructing a std::string from null is undefined.
    if (record == nullptr) return "GetSettings returned null";
    // The copy ends at the first zero byte, so anything the filter put after that byte is not
    // looked at.
    const std::string text(record);
    const std::string shown = "record \"" + host::Printable(text) + "\"";
    // "ABCD;" is the shortest record that passes: four identifier bytes, no parameter text and the
    // terminator.
    if (text.size() < 5) return shown + " is shorter than 4 identifier bytes and ';'";
    if (text.compare(0, 4, host::IdBytes(id)) != 0)
        return shown + " does not begin with the GetId bytes";
    // The search starts after the identifier, so an identifier byte equal to ';' is not taken for
    // the terminator.
    const size_t semicolon = text.find(';', 4);
    if (semicolon == std::string::npos) return shown + " has no ';'";
    // In "ABCDx;y" the ';' is at 5 but the last byte is at 6. "ABCD1;2;" fails too, although it
    // ends in ';', because the first one is at 5 and the last byte at 7.
    if (semicolon != text.size() - 1)
        return shown + " has bytes between its first ';' and the zero byte";
    return {};
}

// Looks at an instance as created and at one that was given a record, since the text may be built
// differently after a restore. The module is declared before the instances and so outlives them.
CheckOutcome RecordFraming(const CheckContext& context) {
    std::string error;
    const std::optional<host::FilterModule> module = LoadModule(context, error);
    if (!module) return Fail(error);
    host::FilterInstance fresh = module->CreateInstance(error);
    if (!fresh) return Fail(error);
    const uint32_t id = fresh->GetId();
    std::string problem = FramingProblem(fresh->GetSettings(), id);
    if (!problem.empty()) return Fail("fresh instance: " + problem);
    // Copied before the second call, because a filter may return the same buffer both times.
    // Comparing two pointers into it would compare the buffer with itself; `first != again`
    // compares text.
    const std::string first(fresh->GetSettings());
    const char* again = fresh->GetSettings();
    if (again == nullptr || first != again)
        return Fail("two GetSettings calls in a row gave different records");

    host::FilterInstance probed = NewInstance(*module, error);
    if (!probed) return Fail(error);
    // Uses the identifier of the fresh instance, so an identifier that changes from one instance
    // to the next is reported here as well.
    problem = FramingProblem(probed->GetSettings(), id);
    if (!problem.empty())
        return Fail("after SetSettings(\"" + host::Printable(ProbeRecord(id)) + "\"): " + problem);
    return Pass();
}

// One instance takes all the calls in turn, so each result must also hold after the texts given
// before it.
CheckOutcome SettingsReturn(const CheckContext& context) {
    std::string error;
    const std::optional<host::FilterModule> module = LoadModule(context, error);
    if (!module) return Fail(error);
    host::FilterInstance filter = module->CreateInstance(error);
    if (!filter) return Fail(error);
    const std::string own = host::IdBytes(filter->GetId());
    if (filter->SetSettings(nullptr) != nullptr)
        return Fail("SetSettings(NULL) did not return NULL");
    // Starts with the filter's own identifier, so the missing ';' is what sets it apart from a
    // proper record.
    const std::string noEnd = own + " no terminator";
    if (filter->SetSettings(noEnd.c_str()) != nullptr)
        return Fail("text without ';': did not return NULL");
    const std::string lone = ProbeRecord(filter->GetId());
    if (filter->SetSettings(lone.c_str()) != nullptr)
        return Fail("a lone record: did not return NULL");

    struct Joined {
        std::string text;
        const char* what;
    };
    // The rows differ in what follows the first ';': another record, a single stray byte, or a
    // record after one without parameters. With the identifier WXYZ the last text begins "WXYZ;",
    // so the expected offset is 4.
    const Joined joined[] = {
        {lone + "ABCD;", "two joined records"},
        {lone + "x", "a record and one more byte"},
        {own + ";" + lone, "an empty record and another"},
    };
    for (const Joined& j : joined) {
        const char* result = filter->SetSettings(j.text.c_str());
        // A position inside the very text that was passed. The addresses are compared, so a
        // pointer to an equal ';' in a copy fails. `j` is a reference, which keeps the address the
        // same across the c_str() calls.
        const char* expected = j.text.c_str() + j.text.find(';');
        if (result != expected) {
            const std::string got =
                result == nullptr ? "NULL" : "offset " + std::to_string(result - j.text.c_str());
            return Fail(std::string(j.what) + ": returned " + got +
                        ", not the first ';' at offset " +
                        std::to_string(expected - j.text.c_str()));
        }
    }
    return Pass();
}

CheckOutcome SettingsRoundTrip(const CheckContext& context) {
    std::string error;
    const std::optional<host::FilterModule> module = LoadModule(context, error);
    if (!module) return Fail(error);
    // First with the settings an instance is created with, then with the probe record. A filter
    // that ignores SetSettings could pass the first round, as both instances would hold the same
    // defaults.
    for (bool probed : {false, true}) {
        host::FilterInstance first =
            probed ? NewInstance(*module, error) : module->CreateInstance(error);
        host::FilterInstance second;
        // The second instance is made only if the first exists, so one test of `second` covers
        // both, and `error` belongs to the one that failed.
        if (first) second = module->CreateInstance(error);
        if (!second) return Fail(error);
        // Held as a separate string, so nothing done with the second instance can change the text
        // that is compared later.
        const std::optional<std::string> record = host::CopySettings(*first.get());
        if (!record) return Fail("GetSettings returned null");
        if (second->SetSettings(record->c_str()) != nullptr)
            return Fail("SetSettings on its own record \"" + host::Printable(*record) +
                        "\" did not return NULL");
        const std::optional<std::string> readBack = host::CopySettings(*second.get());
        if (!readBack) return Fail("GetSettings returned null");
        // Compares every byte, so a value that is reformatted on the way, such as 1.0 coming back
        // as 1, counts as a difference.
        if (*readBack != *record)
            return Fail("record \"" + host::Printable(*record) +
                        "\" read by a second instance gives \"" + host::Printable(*readBack) +
                        "\"");
    }
    return Pass();
}

}  // namespace

std::vector<ValidatorCheck> SettingsChecks() {
    return {
        {"record-framing",
         "GetSettings on a fresh and on a restored instance: GetId bytes, parameter text, one ';' "
         "at the end, zero byte",
         RecordFraming},
        {"settings-return",
         "SetSettings with NULL, no ';', a lone record, joined records: NULL, or the first ';' "
         "when more follows",
         SettingsReturn},
        {"settings-roundtrip",
         "a record from GetSettings given to a second instance: its GetSettings is the same bytes",
         SettingsRoundTrip},
    };
}

}  // namespace filterhost
