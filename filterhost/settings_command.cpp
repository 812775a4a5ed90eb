#include "settings_command.h"

#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "commands.h"
#include "file_io.h"
#include "filter_module.h"
#include "filter_settings.h"
#include "module_locator.h"
#include "settings_records.h"

namespace filterhost {

namespace {

// Ids for options without a short letter. Starting at 1000 keeps them clear of the character codes
// that serve as ids for the others.
enum LongOnly { kSaveSettings = 1000, kSet };

// The decimal number after `keyword` in `record`, read as atol reads it.
std::optional<long> ValueAfter(const std::string& record, const char* keyword) {
    // Finds the first occurrence only. In "ABCD BRIGHTNESS-5 CONTRAST120", the keyword " CONTRAST"
    // gives 120. The callers' leading space keeps a longer word that merely ends in the keyword
    // from matching. A keyword with no number after it yields 0, not nullopt.
    const size_t at = record.find(keyword);
    if (at == std::string::npos) return std::nullopt;
    return std::strtol(record.c_str() + at + std::char_traits<char>::length(keyword), nullptr, 10);
}

// `applied` describes the record that went in, and `readBack` is what the module made of it, so
// the two may differ. The values printed at the end come from `readBack`.
void PrintRecordReport(const AppliedSettings& applied, const std::string& readBack, uint32_t id,
                       const host::ModuleManifest* manifest) {
    std::printf("record:      %s", host::Printable(applied.picked.record).c_str());
    // Shown only when the input held several records joined together, to tell which one was used.
    if (applied.picked.count > 1)
        std::printf("   (record %zu of %zu)", applied.picked.index, applied.picked.count);
    // Starts with the newline that ends the record line, left open above for the optional "(record
    // N of M)".
    std::printf("\nfilter:      %s (the module's GetId)\n",
                host::Printable(host::IdBytes(id)).c_str());
    std::printf("read back:   %s\n", host::Printable(readBack).c_str());
    // Leaves out the four identifier bytes at the front and the one byte at the end: a 12-byte
    // record shows the 7 bytes from index 4. The size test keeps the subtraction from wrapping
    // below zero.
    if (readBack.size() >= 5)
        std::printf("parameters:  \"%s\"\n",
                    host::Printable(readBack.substr(4, readBack.size() - 5)).c_str());
    if (manifest != nullptr) {
        // Each value as the manifest reads the module's own record.
        const host::RecordReading reading = host::ReadRecord(*manifest, readBack);
        // reading.values runs parallel to the manifest's parameters, so one index serves both. An
        // empty entry means the record has no such value.
        for (size_t i = 0; i < manifest->parameters.size(); ++i) {
            const std::string label = manifest->parameters[i].name + ":";
            if (reading.values[i])
                std::printf("%-12s %lld\n", label.c_str(),
                            static_cast<long long>(*reading.values[i]));
            else
                std::printf("%-12s (not in the record)\n", label.c_str());
        }
        // The manifest has already named every value; the two fixed keywords below are for a
        // module without one.
        return;
    }
    if (std::optional<long> brightness = ValueAfter(readBack, " BRIGHTNESS"))
        std::printf("brightness:  %ld\n", *brightness);
    if (std::optional<long> contrast = ValueAfter(readBack, " CONTRAST"))
        std::printf("contrast:    %ld\n", *contrast);
}

}  // namespace

const CommandEntry kSettingsCommand = {
    "settings",
    "print the record for values, or decode a record through the module",
    {"settings [OPTIONS] --set NAME=VALUE...", "settings [OPTIONS] --brightness N --contrast N",
     "settings [OPTIONS] RECORD", "settings [OPTIONS] --settings-file FILE"},
    "With values, hands them to the module (as the record its manifest describes,\n"
    "through SetSettings) and prints the record the module's GetSettings builds\n"
    "from them.\n"
    "With a RECORD or a FILE (one record or several joined), picks the record\n"
    "whose identifier is the module's, lets the module read it, and prints the\n"
    "record the module builds back and the values in it. Bytes outside printable\n"
    "ASCII are shown as \\xNN.\n",
    {{nullptr,
      {
          {kSet, "set", 0, "NAME=VALUE", ValueKind::kWord,
           "a parameter by its manifest's name (repeatable)"},
          {'b', "brightness", 'b', "N", ValueKind::kWord,
           "--set brightness=N, a signed 32-bit integer"},
          {'c', "contrast", 'c', "N", ValueKind::kWord, "--set contrast=N, in percent"},
          {'f', "settings-file", 'f', "FILE", ValueKind::kFile, "read the record(s) from FILE"},
          {kSaveSettings, "save-settings", 0, "FILE", ValueKind::kFile,
           "also write the module's record to FILE"},
          {'m', "module", 'm', "MODULE", ValueKind::kModule,
           "the filter module, a name or a path (as for 'apply')"},
          kHelpOption,
      }}},
    "Exit status: 0 done, 1 the module or the record could not be used, 2 usage error.\n",
    ValueKind::kWord,
    RunSettings,
};

// Checks the combination of arguments before it opens a module, so those mistakes give a usage
// error without any module being loaded.
int RunSettings(int argc, char** argv) {
    SettingsRequest request;
    request.recordTextName = "RECORD";
    std::optional<std::string> savePath;
    std::string modulePath;
    OptionParser parser(kSettingsCommand);
    for (int option; (option = parser.Next(argc, argv)) != -1;) {
        switch (option) {
            case 'b':
            case 'c': {
                // Both options are shorthands that store a named value in the same request as
                // --set. Messages use the long name even when the short letter was typed.
                const char* name = option == 'b' ? "brightness" : "contrast";
                const std::string longName = std::string("--") + name;
                // Checked here, before any module is known; a --set value gets no such check in
                // this function.
                if (!ParseInt32(optarg))
                    return UsageError("settings",
                                      longName + ": not a 32-bit integer: '" + optarg + "'");
                std::string error;
                if (!AddSetting(request, longName, name, optarg, error))
                    return UsageError("settings", error);
                break;
            }
            case kSet: {
                std::string error;
                if (!AddSetOption(request, optarg, error)) return UsageError("settings", error);
                break;
            }
            // A repeated -f, --save-settings or -m replaces the earlier value, whereas -b, -c and
            // --set add to the request.
            case 'f': request.recordFile = optarg; break;
            case kSaveSettings: savePath = optarg; break;
            case 'm': modulePath = optarg; break;
            case 'h': std::fputs(HelpText(kSettingsCommand).c_str(), stdout); return kExitSuccess;
            default: return OptionError("settings", option, argv);
        }
    }
    if (optind + 1 < argc) return UsageError("settings", "give at most one RECORD");
    if (optind < argc) request.recordText = argv[optind];
    // Together with the next two checks this leaves exactly one source: values, a RECORD or a
    // file. The later choice between the two kinds of output depends on it.
    if (request.recordText && request.recordFile)
        return UsageError("settings", "give a RECORD or --settings-file, not both");
    if (request.HasValues() && request.HasRecord())
        return UsageError("settings", "give values or a record, not both");
    if (!request.HasValues() && !request.HasRecord())
        return UsageError("settings",
                          "give values (--set, --brightness, --contrast), a RECORD or "
                          "--settings-file");
    std::string error;
    std::string moduleFile;
    // Without -m, modulePath is still empty, which OpenModule takes as the default module.
    const std::optional<host::FilterModule> module = OpenModule(modulePath, moduleFile, error);
    if (!module) {
        ReportError(moduleFile, error);
        return kExitFailure;
    }
    // From here on, messages name the file that was really loaded instead of the argument, which
    // may have been a bare name or empty.
    modulePath = module->path();
    ReportManifestProblem(*module);
    // Declared after `module` and so destroyed before it: the instance must not outlive the module
    // it came from.
    host::FilterInstance filter = module->CreateInstance(error);
    if (!filter) {
        ReportError(modulePath, error.substr(error.find(": ") + 2));
        return kExitFailure;
    }
    std::string errorFile;
    const std::optional<AppliedSettings> applied =
        ApplySettings(*filter.get(), module->manifest(), request, errorFile, error);
    // The same failure has two exit statuses: usage error when the record was typed as an operand,
    // plain failure when it came from a file or from values.
    if (!applied) {
        // A RECORD on the command line is a mistake on the command line.
        if (request.recordText) return UsageError("settings", errorFile + ": " + error);
        ReportError(errorFile, error);
        return kExitFailure;
    }
    for (const std::string& notice : applied->notices) ReportNotice(applied->source, notice);
    // Asks the module again instead of reusing the input, so the output shows what the module
    // actually holds after SetSettings.
    const std::optional<std::string> record = host::CopySettings(*filter.get());
    if (!record) {
        ReportError(modulePath, "GetSettings returned no record");
        return kExitFailure;
    }
    // Prints the record alone on one line, with no labels, so that a script can take it as it is.
    if (request.HasValues()) {
        std::printf("%s\n", host::Printable(*record).c_str());
    } else {
        PrintRecordReport(*applied, *record, filter->GetId(), module->manifest());
    }
    // Writes the record's raw bytes, not the escaped form shown on screen. The output is already
    // printed by then, so a failed write changes only the exit status and adds an error.
    if (savePath &&
        !image_io::WriteFileAtomically(*savePath, record->data(), record->size(), error)) {
        ReportError(*savePath, error);
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace filterhost
