#include "apply_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>

#include "apply_options.h"
#include "batch_progress.h"
#include "cli.h"
#include "file_io.h"
#include "filter_module.h"
#include "filter_pixels.h"
#include "filter_settings.h"
#include "image_files.h"
#include "settings_records.h"
#include "standard_streams.h"

namespace filterhost {

using image_io::BaseName;
using image_io::Diagnostics;
using image_io::FormatForExtension;
using image_io::Image;
using image_io::ImageFormat;
using image_io::SupportedExtensions;
using image_io::WriteFileAtomically;

namespace {

std::string JoinPath(const std::string& directory, const std::string& name) {
    return !directory.empty() && directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Reports one file's messages while keeping the progress bar intact.
class Reporter {
public:
    explicit Reporter(BatchProgress& progress) : progress_(progress) {}
    void Error(const std::string& file, const std::string& what) {
        progress_.Clear();
        ReportError(file, what);
        progress_.Redraw();
    }
    void Notices(const std::string& file, const std::vector<std::string>& notices) {
        if (notices.empty()) return;
        progress_.Clear();
        for (const std::string& notice : notices) ReportNotice(file, notice);
        progress_.Redraw();
    }

private:
    BatchProgress& progress_;
};

// What became of one input, for the report lines and --json.
struct Outcome {
    enum class Status { Written, Failed, Skipped } status = Status::Failed;
    std::string error;
    std::vector<std::string> notices;
    uint32_t width = 0, height = 0;
};

bool ProcessImage(const std::string& input, const std::string& output, const ApplyOptions& options,
                  ImageFilter& filter, Reporter& report, Outcome& outcome) {
    auto fail = [&](const std::string& file, const std::string& what) {
        report.Error(file, what);
        outcome.error = file + ": " + what;
        return false;
    };
    auto notices = [&](const std::string& file, const std::vector<std::string>& list) {
        report.Notices(file, list);
        for (const std::string& notice : list) outcome.notices.push_back(file + ": " + notice);
    };
    const bool fromStandardInput = IsStandardStream(input), toStandardOutput = IsStandardStream(output);
    struct stat info;
    if (!fromStandardInput && stat(input.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return fail(input, "is a directory, not an image (give the images in it, e.g. " +
                               JoinPath(input, "*.png") + ")");
    // The file is replaced by a rename, which its own permissions do not
    // stop; refuse, as cp does, a file the caller may not write.
    if (!toStandardOutput && !options.force && access(output.c_str(), F_OK) == 0 &&
        access(output.c_str(), W_OK) != 0 && errno == EACCES)
        return fail(output, "is write-protected, not replaced (--force replaces it)");
    const std::optional<ImageFormat> format = options.format ? options.format : FormatForExtension(output);
    if (!format)
        return fail(output, std::string("cannot tell the output format from the name (use ") + SupportedExtensions() +
                                " or --format)");
    Image image;
    Diagnostics read;
    const bool loaded = fromStandardInput ? image_io::LoadImageFromStandardInput(options.limits, image, read)
                                          : LoadImageFile(input, options.limits, image, read);
    if (!loaded) return fail(input, read.error);
    outcome.width = image.width;
    outcome.height = image.height;
    notices(input, read.notices);
    std::string error;
    if (!ApplyFilter(filter, image, error)) return fail(input, error);
    Diagnostics write;
    const bool written = toStandardOutput
                             ? image_io::SaveImageToStandardOutput(*format, options.encode, image, write)
                             : SaveImageFile(output, *format, options.encode, image, write);
    notices(output, write.notices);
    if (!written) return fail(output, write.error);
    return true;
}

// mkdir -p: each missing component in turn.
bool PrepareOutDir(const std::string& directory) {
    struct stat info;
    if (stat(directory.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        ReportError(directory, "not a directory");
        return false;
    }
    for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        const std::string prefix = directory.substr(0, slash);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            ReportError(prefix, std::string("cannot create the directory: ") + std::strerror(errno));
            return false;
        }
        if (slash == std::string::npos) break;
    }
    if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        ReportError(directory, "not a directory");
        return false;
    }
    return true;
}

// The output for `input` in DIR: its name, with the --format's extension
// when one is given.
std::string OutputInDirectory(const std::string& directory, const std::string& input,
                              const std::optional<ImageFormat>& format) {
    std::string name = BaseName(input);
    if (format) {
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0) name.erase(dot);
        name += std::string(".") + image_io::ExtensionFor(*format);
    }
    return JoinPath(directory, name);
}

bool SaveSettings(BasicImageFilter& filter, const std::string& path) {
    const std::optional<std::string> record = host::CopySettings(filter);
    if (!record) {
        ReportError(path, "the module's GetSettings returned no record");
        return false;
    }
    std::string error;
    if (!WriteFileAtomically(path, record->data(), record->size(), error)) {
        ReportError(path, error);
        return false;
    }
    return true;
}

// A JSON string: quotes, backslashes and control bytes escaped; other
// bytes (UTF-8 file names) as they are.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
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
    return out + "\"";
}

std::string JsonLine(const std::string& input, const std::string& output, const Outcome& outcome, double seconds) {
    static const char* const kStatus[] = {"written", "failed", "skipped"};
    std::string line = "{\"input\":" + JsonString(input) + ",\"output\":" + JsonString(output) +
                       ",\"status\":\"" + kStatus[static_cast<int>(outcome.status)] + "\",\"error\":" +
                       (outcome.error.empty() ? std::string("null") : JsonString(outcome.error)) + ",\"notices\":[";
    for (size_t i = 0; i < outcome.notices.size(); ++i) line += (i > 0 ? "," : "") + JsonString(outcome.notices[i]);
    line += "],\"width\":" + (outcome.width > 0 ? std::to_string(outcome.width) : std::string("null"));
    line += ",\"height\":" + (outcome.height > 0 ? std::to_string(outcome.height) : std::string("null"));
    char time[32];
    std::snprintf(time, sizeof time, "%.6f", seconds);
    return line + ",\"seconds\":" + time + "}";
}

}  // namespace

int RunApply(int argc, char** argv) {
    ApplyOptions options;
    if (std::optional<int> exit = ParseApplyOptions(argc, argv, options)) return *exit;

    std::string error;
    const std::optional<host::FilterModule> module = host::FilterModule::Load(options.module, error);
    if (!module) {
        ReportError(options.module.empty() ? "module" : options.module, error.substr(error.find(": ") + 2));
        return kExitFailure;
    }
    host::FilterInstance filter = module->CreateInstance(error);
    if (!filter) {
        ReportError(options.module, error.substr(error.find(": ") + 2));
        return kExitFailure;
    }
    std::string errorFile;
    const std::optional<AppliedSettings> applied = ApplySettings(*filter.get(), options.settings, errorFile, error);
    if (!applied) {
        ReportError(errorFile, error);
        return kExitFailure;
    }
    for (const std::string& notice : applied->notices) ReportNotice(applied->source, notice);
    if (applied->picked.count > 1)
        ReportNotice(applied->source, "applied record " + std::to_string(applied->picked.index) + " of " +
                                          std::to_string(applied->picked.count) + ": \"" +
                                          host::Printable(applied->picked.record) + "\"");
    if (options.saveSettings && !SaveSettings(*filter.get(), *options.saveSettings)) return kExitFailure;
    if (options.outDir && !PrepareOutDir(*options.outDir)) return kExitFailure;

    const size_t total = options.inputs.size();
    BatchProgress progress(total, total > 1);
    Reporter report(progress);
    std::set<std::string> outputs;
    size_t written = 0, skipped = 0;
    for (size_t i = 0; i < total; ++i) {
        const std::string& input = options.inputs[i];
        const std::string output =
            options.output ? *options.output : OutputInDirectory(*options.outDir, input, options.format);
        progress.Start(i, input);
        const auto started = std::chrono::steady_clock::now();
        Outcome outcome;
        struct stat existing;
        if (!outputs.insert(output).second) {
            outcome.error = output + ": would overwrite the result of an earlier input with the same name";
            report.Error(output, "would overwrite the result of an earlier input with the same name");
        } else if (options.skipExisting && !IsStandardStream(output) && lstat(output.c_str(), &existing) == 0) {
            outcome.status = Outcome::Status::Skipped;
        } else if (ProcessImage(input, output, options, *filter.get(), report, outcome)) {
            outcome.status = Outcome::Status::Written;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (outcome.status == Outcome::Status::Written) ++written;
        if (outcome.status == Outcome::Status::Skipped) ++skipped;
        // Nothing but the image goes to standard output when it is the output.
        if (IsStandardStream(output)) continue;
        progress.Clear();
        if (options.json) {
            std::printf("%s\n", JsonLine(input, output, outcome, seconds).c_str());
        } else if (outcome.status == Outcome::Status::Written) {
            std::printf("wrote %s\n", output.c_str());
        } else if (outcome.status == Outcome::Status::Skipped) {
            std::printf("skipped %s (it exists)\n", output.c_str());
        }
        std::fflush(stdout);
        progress.Redraw();
    }
    progress.Finish();
    const size_t failed = total - written - skipped;
    if (total > 1)
        std::fprintf(stderr, "%s: %zu of %zu images written to %s, %s%zu failed\n", kToolName, written, total,
                     options.outDir->c_str(),
                     skipped > 0 ? (std::to_string(skipped) + " skipped (existing), ").c_str() : "", failed);
    return failed == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace filterhost
