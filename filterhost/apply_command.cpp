#include "apply_command.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <cstdio>
#include <cstring>
#include <set>

#include "apply_options.h"
#include "batch_progress.h"
#include "cli.h"
#include "module_locator.h"
#include "file_io.h"
#include "held_lines.h"
#include "image_progress.h"
#include "isolated_filter.h"
#include "module_calls.h"
#include "filter_module.h"
#include "filter_pixels.h"
#include "filter_settings.h"
#include "format_registry.h"
#include "image_files.h"
#include "output_names.h"
#include "settings_records.h"
#include "standard_streams.h"

namespace filterhost {

using image_io::BaseName;
using image_io::Diagnostics;
using image_io::FormatForExtension;
using image_io::Image;
using image_io::ImageFormat;
using image_io::JoinPath;
using image_io::SupportedExtensions;
using image_io::WriteFileAtomically;

namespace {

// An image that takes longer shows on a terminal what the tool is doing.
constexpr std::chrono::milliseconds kSlowImageDelay{1500};

// What became of one input, for the report lines and --json. Workers
// collect the messages; the main thread prints them in input order.
struct Outcome {
    enum class Status { Written, Failed, Skipped } status = Status::Failed;
    struct Message {
        std::string file, text;
        bool error;
    };
    std::vector<Message> messages;
    std::string error;
    std::vector<std::string> notices;
    uint32_t width = 0, height = 0;
    double seconds = 0;
};

// Prints one input's messages (errors only when `quiet`) while keeping the
// progress bar intact.
void ReportMessages(const Outcome& outcome, bool quiet, BatchProgress& progress) {
    if (outcome.messages.empty()) return;
    progress.Clear();
    for (const Outcome::Message& message : outcome.messages)
        if (message.error || !quiet)
            (message.error ? ReportError : ReportNotice)(message.file, message.text);
    progress.Redraw();
}

// What was asked that this output's format has no use for: said, not
// silently dropped.
std::vector<std::string> UnusedOptions(const ApplyOptions& options, ImageFormat format) {
    const image_io::FormatEntry& entry = image_io::FormatFor(format);
    const std::string ignored =
        std::string(" does not apply to ") + entry.name + " output, ignored";
    std::vector<std::string> unused;
    if (options.encode.jpegQuality > 0 && !entry.Can(image_io::kQuality))
        unused.push_back("--quality" + ignored);
    if (format != ImageFormat::Jpeg) {
        if (options.encode.subsampling != image_io::ChromaSubsampling::Auto)
            unused.push_back("--subsampling" + ignored);
        if (options.encode.progressive) unused.push_back("--progressive" + ignored);
    }
    if (options.pngLevelGiven && format != ImageFormat::Png)
        unused.push_back("--png-level" + ignored);
    return unused;
}

// `progress`, when given, hears which stage the image is in.
bool ProcessImage(const std::string& input, const std::string& output, const ApplyOptions& options,
                  ImageFilter& filter, Outcome& outcome, ImageProgress* progress) {
    auto stage = [&](const char* what) {
        if (progress != nullptr) progress->Stage(what);
    };
    auto fail = [&](const std::string& file, const std::string& what) {
        outcome.messages.push_back({file, what, true});
        outcome.error = file + ": " + what;
        return false;
    };
    auto notices = [&](const std::string& file, const std::vector<std::string>& list) {
        for (const std::string& notice : list) {
            outcome.messages.push_back({file, notice, false});
            outcome.notices.push_back(file + ": " + notice);
        }
    };
    const bool fromStandardInput = IsStandardStream(input),
               toStandardOutput = IsStandardStream(output);
    struct stat info;
    // Before any decoding: an output that cannot be written fails at once.
    const std::string directory = image_io::DirectoryOf(output);
    if (!toStandardOutput && stat(directory.c_str(), &info) != 0)
        return fail(output, "no such directory: " + directory);
    if (!toStandardOutput && !S_ISDIR(info.st_mode))
        return fail(output, "not a directory: " + directory);
    if (!fromStandardInput && stat(input.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return fail(input, "is a directory, not an image (give the images in it, e.g. " +
                               JoinPath(input, "*.png") + ")");
    // The file is replaced by a rename, which its own permissions do not
    // stop; refuse, as cp does, a file the caller may not write.
    if (!toStandardOutput && !options.force && access(output.c_str(), F_OK) == 0 &&
        access(output.c_str(), W_OK) != 0 && errno == EACCES)
        return fail(output, "is write-protected, not replaced (--force replaces it)");
    const std::optional<ImageFormat> format =
        options.format ? options.format : FormatForExtension(output);
    if (!format)
        return fail(output, std::string("cannot tell the output format from the name (use ") +
                                SupportedExtensions() + " or --format)");
    Image image;
    Diagnostics read;
    stage("reading");
    const bool loaded = fromStandardInput
                            ? image_io::LoadImageFromStandardInput(options.limits, image, read)
                            : LoadImageFile(input, options.limits, image, read);
    if (!loaded) return fail(input, read.error);
    outcome.width = image.width;
    outcome.height = image.height;
    notices(input, read.notices);
    std::string error;
    stage("filtering");
    bool filtered = false;
    {
        const ModuleCall call("Process", &input);
        filtered = options.isolate
                       ? ApplyFilterIsolated(filter, image, options.timeoutSeconds, error)
                       : ApplyFilter(filter, image, error);
    }
    if (!filtered) return fail(input, error);
    image_io::StripMetadata(image.metadata, options.strip);
    if (options.autoOrient && !image_io::AutoOrient(image)) return fail(input, "out of memory");
    notices(output, UnusedOptions(options, *format));
    if (!toStandardOutput) notices(output, image_io::NetpbmNameNotices(output, *format, image));
    // Netpbm alpha goes into PAM only when PAM was asked for, by name or
    // --format: .ppm and .pgm readers (the JPEG tools) take no PAM.
    image_io::EncodeOptions encode = options.encode;
    encode.netpbmAlphaAsPam = options.format ? options.formatIsPam : image_io::NamesPam(output);
    Diagnostics write;
    stage("writing");
    const bool written = toStandardOutput
                             ? image_io::SaveImageToStandardOutput(*format, encode, image, write)
                             : SaveImageFile(output, *format, encode, image, write);
    notices(output, write.notices);
    if (!written) return fail(output, write.error);
    return true;
}

// Whether both names reach one file (the same name, or a link to it).
bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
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
            ReportError(prefix,
                        std::string("cannot create the directory: ") + std::strerror(errno));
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

std::optional<image_io::OutputFormat> OutputFormatOf(const ApplyOptions& options) {
    if (!options.format) return std::nullopt;
    return image_io::OutputFormat{*options.format, options.formatIsPam};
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

std::string JsonLine(const std::string& input, const std::string& output, const Outcome& outcome,
                     double seconds) {
    static const char* const kStatus[] = {"written", "failed", "skipped"};
    std::string line = "{\"input\":" + JsonString(input) + ",\"output\":" + JsonString(output) +
                       ",\"status\":\"" + kStatus[static_cast<int>(outcome.status)] +
                       "\",\"error\":" +
                       (outcome.error.empty() ? std::string("null") : JsonString(outcome.error)) +
                       ",\"notices\":[";
    for (size_t i = 0; i < outcome.notices.size(); ++i)
        line += (i > 0 ? "," : "") + JsonString(outcome.notices[i]);
    line +=
        "],\"width\":" + (outcome.width > 0 ? std::to_string(outcome.width) : std::string("null"));
    line += ",\"height\":" +
            (outcome.height > 0 ? std::to_string(outcome.height) : std::string("null"));
    char time[32];
    std::snprintf(time, sizeof time, "%.6f", seconds);
    return line + ",\"seconds\":" + time + "}";
}

unsigned CpusAvailable() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

// What one image in flight may cost: its decoded rows are up to about ten
// times a compressed file, never less than a few MiB of codec state.
uint64_t MemoryEstimate(const std::string& input) {
    struct stat info;
    const uint64_t file = stat(input.c_str(), &info) == 0 && info.st_size > 0
                              ? static_cast<uint64_t>(info.st_size)
                              : 0;
    return (uint64_t{8} << 20) + 10 * file;
}

// Half the machine's memory, which images in flight share.
uint64_t MemoryBudget() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return uint64_t{4} << 30;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2;
}

// `jobs` workers, each with a filter instance of its own (an instance is
// used by one thread at a time), take the inputs in order; an input waits
// while the images in flight would exceed the memory budget, unless none is
// in flight. The calling thread reports each input, in input order, as soon
// as it and every earlier one are done.
template <typename Run>
bool RunCaught(Run& run, size_t i, ImageFilter& instance) noexcept {
    try {
        run(i, instance);
        return true;
    } catch (...) {
        return false;
    }
}

// `report` returns false to stop the batch: no image is started after
// that, those in flight are finished, and `notDone` is called for the rest.
template <typename Run, typename Report, typename MarkOutOfMemory, typename NotDone>
bool RunInParallel(const host::FilterModule& module, const ApplyOptions& options, unsigned jobs,
                   const std::vector<bool>& ready, Run& run, Report& report,
                   MarkOutOfMemory& markOutOfMemory, NotDone& notDone, std::string& error) {
    const size_t total = ready.size();
    if (jobs > total) jobs = static_cast<unsigned>(total);
    std::vector<host::FilterInstance> instances;
    for (unsigned j = 0; j < jobs; ++j) {
        const ModuleCall call("CreateInstance", nullptr);
        host::FilterInstance instance = module.CreateInstance(error);
        std::string errorFile;
        if (!instance ||
            !ApplySettings(*instance.get(), module.manifest(), options.settings, errorFile, error))
            return false;
        instances.push_back(std::move(instance));
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> done = ready;
    std::vector<bool> outOfMemory(total, false);
    size_t next = 0;
    bool stopping = false;
    uint64_t inFlight = 0;
    const uint64_t budget = MemoryBudget();
    auto work = [&](ImageFilter& instance) {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            while (next < total && done[next]) ++next;
            if (next >= total || stopping) return;
            const size_t i = next++;
            const uint64_t cost = MemoryEstimate(options.inputs[i]);
            changed.wait(lock, [&] { return inFlight == 0 || inFlight + cost <= budget; });
            inFlight += cost;
            lock.unlock();
            // Nothing may leave a thread: out of memory in the messages fails this image only.
            const bool ran = RunCaught(run, i, instance);
            lock.lock();
            if (!ran)
                outOfMemory[i] =
                    true;  // under the lock: vector<bool> packs neighbours into one word
            inFlight -= cost;
            done[i] = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    try {
        for (unsigned j = 0; j < jobs; ++j)
            workers.emplace_back(work, std::ref(*instances[j].get()));
    } catch (const std::exception&) {
        // Fewer threads than asked for still do every image.
        if (workers.empty()) {
            error = "cannot start threads";
            return false;
        }
    }
    std::exception_ptr failure;
    try {
        for (size_t i = 0; i < total; ++i) {
            bool started = true;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return done[i] || (stopping && i >= next); });
                started = done[i];
            }
            if (!started) {
                notDone(i);
                continue;
            }
            if (outOfMemory[i]) markOutOfMemory(i);
            if (!report(i) && !stopping) {
                const std::lock_guard<std::mutex> lock(mutex);
                stopping = true;
            }
        }
    } catch (...) {
        failure = std::current_exception();  // rethrown once the workers are done
    }
    for (std::thread& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
    return true;
}

}  // namespace

int RunApply(int argc, char** argv) {
    ApplyOptions options;
    if (std::optional<int> exit = ParseApplyOptions(argc, argv, options)) return *exit;

    // A reader that goes away is reported and ends the batch (see report),
    // instead of killing the tool in the middle of a write.
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    std::string moduleFile;
    const std::optional<host::FilterModule> module = OpenModule(options.module, moduleFile, error);
    if (!module) {
        ReportError(moduleFile, error);
        return kExitFailure;
    }
    options.module = module->path();
    ReportManifestProblem(*module);
    WatchForExitInsideModule(options.module);
    host::FilterInstance filter;
    {
        const ModuleCall creating("CreateInstance", nullptr);
        filter = module->CreateInstance(error);
    }
    if (!filter) {
        ReportError(options.module, error.substr(error.find(": ") + 2));
        return kExitFailure;
    }
    std::string errorFile;
    std::optional<AppliedSettings> applied;
    {
        const ModuleCall setting("SetSettings", nullptr);
        applied =
            ApplySettings(*filter.get(), module->manifest(), options.settings, errorFile, error);
    }
    if (!applied) {
        // A record on the command line is a mistake on the command line.
        if (options.settings.recordText) return UsageError("apply", errorFile + ": " + error);
        ReportError(errorFile, error);
        return kExitFailure;
    }
    if (!options.quiet)
        for (const std::string& notice : applied->notices) ReportNotice(applied->source, notice);
    if (applied->picked.count > 1 && !options.quiet)
        ReportNotice(applied->source, "applied record " + std::to_string(applied->picked.index) +
                                          " of " + std::to_string(applied->picked.count) + ": \"" +
                                          host::Printable(applied->picked.record) + "\"");
    if (options.saveSettings && !SaveSettings(*filter.get(), *options.saveSettings))
        return kExitFailure;
    if (options.outDir && !PrepareOutDir(*options.outDir)) return kExitFailure;

    const size_t total = options.inputs.size();
    std::vector<std::string> outputNames(total);
    std::vector<Outcome> outcomes(total);
    std::vector<bool> ready(total, false);  // decided before any work: a duplicate or a skip
    std::set<std::string> outputs;
    for (size_t i = 0; i < total; ++i) {
        const std::string& input = options.inputs[i];
        outputNames[i] = options.output ? *options.output
                                        : image_io::BatchOutputPath(*options.outDir, input,
                                                                    OutputFormatOf(options));
        const std::string& output = outputNames[i];
        struct stat existing;
        if (!outputs.insert(output).second) {
            const std::string what =
                "would overwrite the result of an earlier input with the same name";
            outcomes[i].messages.push_back({output, what, true});
            outcomes[i].error = output + ": " + what;
            ready[i] = true;
        } else if (options.outDir && !options.force && IsSameFile(input, output)) {
            const std::string what =
                "is the input itself, not replaced (another --out-dir, or --force replaces it)";
            outcomes[i].messages.push_back({output, what, true});
            outcomes[i].error = output + ": " + what;
            ready[i] = true;
        } else if (options.skipExisting && !IsStandardStream(output) &&
                   lstat(output.c_str(), &existing) == 0) {
            outcomes[i].status = Outcome::Status::Skipped;
            ready[i] = true;
        }
    }

    std::unique_ptr<ImageProgress> single;  // one image: what it is doing, if it takes a while
    auto run = [&](size_t i, ImageFilter& instance) {
        const auto started = std::chrono::steady_clock::now();
        if (ProcessImage(options.inputs[i], outputNames[i], options, instance, outcomes[i],
                         single.get()))
            outcomes[i].status = Outcome::Status::Written;
        outcomes[i].seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    BatchProgress progress(total, total > 1 && !options.quiet);
    size_t written = 0, skipped = 0;
    // What standard output says of image `i` ("" when nothing, as when the
    // image itself goes there).
    auto stdoutLine = [&](size_t i) -> std::string {
        const std::string& output = outputNames[i];
        const Outcome& outcome = outcomes[i];
        if (IsStandardStream(output)) return "";
        if (options.json)
            return JsonLine(options.inputs[i], output, outcome, outcome.seconds) + "\n";
        if (outcome.status == Outcome::Status::Written) return "wrote " + output + "\n";
        if (outcome.status == Outcome::Status::Skipped)
            return "skipped " + output + " (it exists)\n";
        return "";
    };
    HeldLines* held = nullptr;  // set while images run on several threads
    bool stdoutFailed = false;
    size_t notDone = 0;
    // False once standard output cannot be written (its reader went away):
    // said once, and the batch stops.
    auto report = [&](size_t i) {
        const std::string& input = options.inputs[i];
        const std::string& output = outputNames[i];
        const Outcome& outcome = outcomes[i];
        progress.Start(i, input);
        ReportMessages(outcome, options.quiet, progress);
        if (outcome.status == Outcome::Status::Written) ++written;
        if (outcome.status == Outcome::Status::Skipped) ++skipped;
        // Nothing but the image goes to standard output when it is the output.
        if (IsStandardStream(output) || stdoutFailed) {
            if (held != nullptr) held->Printed(i);
            return !stdoutFailed;
        }
        progress.Clear();
        errno = 0;
        if (std::fputs(stdoutLine(i).c_str(), stdout) == EOF || std::fflush(stdout) == EOF) {
            stdoutFailed = true;
            ReportError("standard output", std::string("cannot write: ") +
                                               std::strerror(errno != 0 ? errno : EIO) +
                                               "; no further images are started");
        }
        if (held != nullptr) held->Printed(i);
        progress.Redraw();
        return !stdoutFailed;
    };

    const unsigned jobs = options.jobs > 0 ? options.jobs : CpusAvailable();
    // Encoders that use several threads share the CPUs with the other images.
    if (jobs > 1 && total > 1 && options.encode.threads == 0) {
        const unsigned share =
            CpusAvailable() / (jobs < total ? jobs : static_cast<unsigned>(total));
        options.encode.threads = share > 0 ? share : 1;
    }
    if (jobs <= 1 || total <= 1) {
        for (size_t i = 0; i < total; ++i) {
            if (stdoutFailed) {
                ++notDone;
                continue;
            }
            if (total == 1 && !options.quiet && isatty(STDERR_FILENO) == 1)
                single = std::make_unique<ImageProgress>(options.inputs[i], STDERR_FILENO,
                                                         kSlowImageDelay);
            // From the commit of its output until its line is out, a
            // terminating signal waits, so no written file goes unreported.
            const image_io::SignalsWaitForReport reporting;
            if (!ready[i]) run(i, *filter.get());
            single.reset();
            report(i);
        }
    } else {
        auto markOutOfMemory = [&](size_t i) {
            outcomes[i] = Outcome();
            outcomes[i].messages.push_back({options.inputs[i], "out of memory", true});
            outcomes[i].error = options.inputs[i] + ": out of memory";
        };
        // Lines of images done while an earlier one still runs wait in
        // `lines`, which a signal ending the batch prints.
        HeldLines lines(total);
        held = &lines;
        auto runAndHold = [&](size_t i, ImageFilter& instance) {
            const image_io::SignalsWaitForReport holding;  // from the commit to Hold
            run(i, instance);
            try {
                lines.Hold(i, stdoutLine(i));
            } catch (const std::bad_alloc&) {
                // Only a signal's report of it is lost; the line is printed in turn.
            }
        };
        for (size_t i = 0; i < total; ++i)
            if (ready[i]) lines.Hold(i, stdoutLine(i));
        auto countNotDone = [&](size_t) { ++notDone; };
        const bool ran = RunInParallel(*module, options, jobs, ready, runAndHold, report,
                                       markOutOfMemory, countNotDone, error);
        held = nullptr;
        if (!ran) {
            ReportError(options.module, error);
            return kExitFailure;
        }
    }
    progress.Finish();
    const size_t failed = total - written - skipped - notDone;
    if (total > 1 && !options.quiet)
        std::fprintf(stderr, "%s: %zu of %zu images written to %s, %s%zu failed%s\n", kToolName,
                     written, total, options.outDir->c_str(),
                     skipped > 0 ? (std::to_string(skipped) + " skipped (existing), ").c_str() : "",
                     failed,
                     notDone > 0 ? (", " + std::to_string(notDone) + " not done").c_str() : "");
    return failed == 0 && !stdoutFailed ? kExitSuccess : kExitFailure;
}

}  // namespace filterhost
