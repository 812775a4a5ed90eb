#include "apply_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "apply_options.h"
#include "batch_progress.h"
#include "cli.h"
#include "module_locator.h"
#include "file_io.h"
#include "filter_module.h"
#include "filter_pixels.h"
#include "filter_settings.h"
#include "image_files.h"
#include "settings_records.h"

namespace filterhost {

using image_io::BaseName;
using image_io::Diagnostics;
using image_io::FormatForExtension;
using image_io::Image;
using image_io::ImageFormat;
using image_io::SupportedExtensions;
using image_io::WriteFileAtomically;

namespace {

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

bool ProcessImage(const std::string& input, const std::string& output, const ApplyOptions& options,
                  ImageFilter& filter, Reporter& report) {
    const std::optional<ImageFormat> format = FormatForExtension(output);
    if (!format) {
        report.Error(output, std::string("cannot tell the output format from the name (use ") +
                                 SupportedExtensions() + ")");
        return false;
    }
    Image image;
    Diagnostics read;
    if (!LoadImageFile(input, options.limits, image, read)) {
        report.Error(input, read.error);
        return false;
    }
    report.Notices(input, read.notices);
    std::string error;
    if (!ApplyFilter(filter, image, error)) {
        report.Error(input, error);
        return false;
    }
    Diagnostics write;
    const bool written = SaveImageFile(output, *format, options.encode, image, write);
    report.Notices(output, write.notices);
    if (!written) {
        report.Error(output, write.error);
        return false;
    }
    return true;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    return !directory.empty() && directory.back() == '/' ? directory + name : directory + "/" + name;
}

bool IsRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool PrepareOutDir(const std::string& directory) {
    struct stat info;
    if (stat(directory.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        ReportError(directory, "not a directory");
        return false;
    }
    if (mkdir(directory.c_str(), 0777) != 0) {
        ReportError(directory, std::string("cannot create the directory: ") + std::strerror(errno));
        return false;
    }
    return true;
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

}  // namespace

int RunApply(int argc, char** argv) {
    ApplyOptions options;
    if (std::optional<int> exit = ParseApplyOptions(argc, argv, options)) return *exit;

    std::string error;
    std::string moduleFile;
    const std::optional<host::FilterModule> module = OpenModule(options.module, moduleFile, error);
    if (!module) {
        ReportError(moduleFile, error);
        return kExitFailure;
    }
    options.module = module->path();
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
    size_t written = 0;
    size_t skipped = 0;
    for (size_t i = 0; i < total; ++i) {
        const std::string& input = options.inputs[i];
        const std::string output = options.output ? *options.output : JoinPath(*options.outDir, BaseName(input));
        progress.Start(i, input);
        if (!outputs.insert(output).second) {
            report.Error(output, "would overwrite the result of an earlier input with the same name");
            continue;
        }
        // Outputs are renamed into place whole, so one that exists is finished.
        const bool done = options.skipExisting && IsRegularFile(output);
        if (!done && !ProcessImage(input, output, options, *filter.get(), report)) continue;
        ++(done ? skipped : written);
        progress.Clear();
        std::printf("%s %s\n", done ? "skipped" : "wrote", output.c_str());
        std::fflush(stdout);
        progress.Redraw();
    }
    progress.Finish();
    const size_t failed = total - written - skipped;
    if (total > 1 && options.skipExisting)
        std::fprintf(stderr, "%s: %zu of %zu images written to %s, %zu skipped (already there), %zu failed\n",
                     kToolName, written, total, options.outDir->c_str(), skipped, failed);
    else if (total > 1)
        std::fprintf(stderr, "%s: %zu of %zu images written to %s, %zu failed\n", kToolName, written, total,
                     options.outDir->c_str(), failed);
    return failed == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace filterhost
