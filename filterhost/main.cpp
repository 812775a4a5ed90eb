// filterhost: a command-line host for image-filter modules.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "apply_command.h"
#include "cli.h"
#include "file_io.h"
#include "module_commands.h"
#include "settings_command.h"
#include "validate_command.h"

namespace {

const char kHelp[] =
    "Usage: filterhost COMMAND [OPTIONS] ...\n"
    "\n"
    "A host for image-filter modules: loads a module with dlopen and drives it\n"
    "through its dispatch table only.\n"
    "\n"
    "Commands:\n"
    "  apply      adjust images: filterhost apply -b 10 -c 40 in.png -o out.png\n"
    "  settings   print the record for values, or decode a record through the module\n"
    "  validate   check that modules keep the filter contract\n"
    "  list       the modules found by name, with identifier and record\n"
    "  info       one module: file, identifier, record\n"
    "\n"
    "  filterhost COMMAND --help   the options of one command\n"
    "  filterhost --version        the version\n"
    "\n"
    "A module is given by path (anything with a slash) or by name, looked up in\n"
    "the directories of IMAGE_FILTER_PATH (colon-separated), then in the\n"
    "installed module directory.\n"
    "\n"
    "Exit status: 0 success, 1 failure (a file, a module or a check), 2 usage error.\n"
    "Errors are one line each: 'error: FILE: what is wrong'.\n";

}  // namespace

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
        std::fputs(kHelp, stdout);
        return kExitSuccess;
    }
    if (std::strcmp(command, "--version") == 0) {
        std::printf("%s %s\n", kToolName, kToolVersion);
        return kExitSuccess;
    }
    if (std::strcmp(command, "apply") == 0) return RunApply(argc - 1, argv + 1);
    if (std::strcmp(command, "settings") == 0) return RunSettings(argc - 1, argv + 1);
    if (std::strcmp(command, "validate") == 0) return RunValidate(argc - 1, argv + 1);
    if (std::strcmp(command, "list") == 0) return RunList(argc - 1, argv + 1);
    if (std::strcmp(command, "info") == 0) return RunInfo(argc - 1, argv + 1);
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
