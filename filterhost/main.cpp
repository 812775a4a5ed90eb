// filterhost: a command-line host for image-filter modules.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "cli.h"
#include "commands.h"
#include "file_io.h"

namespace {

int RunCommand(int argc, char** argv) {
    using namespace filterhost;
    image_io::RemoveTemporaryFilesOnSignals();
    // A file-size limit (ulimit -f) would otherwise kill the process mid-write
    // and leave the temporary file behind; ignored, the write fails with
    // EFBIG and is cleaned up and reported like any other write error.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) return UsageError("", "no command given");
    const char* command = argv[1];
    if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0 ||
        std::strcmp(command, "help") == 0) {
        std::fputs(ToolHelpText().c_str(), stdout);
        return kExitSuccess;
    }
    if (std::strcmp(command, "--version") == 0) {
        std::printf("%s %s\n", kToolName, kToolVersion);
        return kExitSuccess;
    }
    for (const CommandEntry* entry : Commands())
        if (std::strcmp(command, entry->name) == 0) return entry->run(argc - 1, argv + 1);
    return UsageError("", std::string("unknown command '") + command + "'");
}

}  // namespace

// Per-file errors are reported where they happen; this only keeps anything
// unforeseen (out of memory outside loading and saving, say) a one-line
// error instead of an abort.
int main(int argc, char** argv) {
    try {
        return RunCommand(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("error: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
    }
    return filterhost::kExitFailure;
}
