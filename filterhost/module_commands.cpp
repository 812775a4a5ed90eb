#include "module_commands.h"

#include <getopt.h>

#include <cstdio>
#include <memory>

#include "check_runner.h"
#include "cli.h"
#include "filter_module.h"
#include "module_locator.h"
#include "module_search.h"
#include "settings_records.h"

namespace filterhost {

namespace {

constexpr unsigned kProbeTimeoutSeconds = 10;

const char kListHelp[] =
    "Usage: filterhost list [--names]\n"
    "\n"
    "Lists every module found by name: the directories of IMAGE_FILTER_PATH\n"
    "(colon-separated) in order, then the installed module directory. A name\n"
    "found in an earlier directory hides the same name further on. One line per\n"
    "module: name, file, identifier bytes, and the settings record of a fresh\n"
    "instance. Each module is loaded in a child process, so one that crashes is\n"
    "reported and the listing goes on.\n"
    "\n"
    "  -n, --names   print only the names, loading nothing\n"
    "  -h, --help    show this help\n"
    "\n"
    "Exit status: 0 every module listed loads, 1 some module could not be used,\n"
    "2 usage error.\n";

const char kInfoHelp[] =
    "Usage: filterhost info MODULE\n"
    "\n"
    "Shows one module: its file, its identifier bytes and the settings record of a\n"
    "fresh instance, and what its manifest (MODULE.json beside it) says: name,\n"
    "version, description, and each parameter with its keyword in the record,\n"
    "type, unit, default, a control's range and the range the record takes.\n"
    "MODULE is a path (with a slash) or a name looked up as 'filterhost list' does.\n"
    "\n"
    "  -h, --help    show this help\n"
    "\n"
    "Exit status: 0 shown, 1 the module could not be used, 2 usage error.\n";

struct ModuleFacts {
    std::string id;      // printable identifier bytes
    std::string record;  // printable record of a fresh instance
};

// Loads the module and asks a fresh instance, in a child process. The
// answer comes back as "<id>\n<record>".
bool Probe(const std::string& path, ModuleFacts& facts, std::string& error) {
    const CheckOutcome outcome = RunInChildProcess(
        [&]() -> CheckOutcome {
            std::string file;
            std::string what;
            const std::optional<host::FilterModule> module = OpenModule(path, file, what);
            if (!module) return Fail(what);
            std::string failure;
            host::FilterInstance filter = module->CreateInstance(failure);
            if (!filter) return Fail(failure.substr(failure.find(": ") + 2));
            const std::string id = host::Printable(host::IdBytes(filter->GetId()));
            const std::optional<std::string> record = host::CopySettings(*filter.get());
            if (!record) return Fail("GetSettings returned no record");
            return {true, id + "\n" + host::Printable(*record)};
        },
        kProbeTimeoutSeconds);
    if (!outcome.passed) {
        error = outcome.detail;
        return false;
    }
    const size_t newline = outcome.detail.find('\n');
    facts.id = outcome.detail.substr(0, newline);
    facts.record = newline == std::string::npos ? "" : outcome.detail.substr(newline + 1);
    return true;
}

// What the manifest beside the module says, read here (it is data: no
// module code runs for it).
void PrintManifest(const std::string& modulePath) {
    std::string problem;
    const std::shared_ptr<const host::ModuleManifest> manifest =
        host::ManifestBeside(modulePath, problem);
    if (!problem.empty()) {
        std::fflush(stdout);
        const std::string file = host::ManifestPathFor(modulePath);
        ReportNotice(file, "not used: " + problem.substr(file.size() + 2));
    }
    if (manifest == nullptr) {
        std::printf("manifest: none (the module takes records only)\n");
        return;
    }
    std::printf("manifest: %s\nname:    %s\nversion: %s\nabout:   %s\n", manifest->path.c_str(),
                manifest->name.c_str(), manifest->version.c_str(), manifest->description.c_str());
    if (!manifest->kernels.empty()) {
        std::string kernels;
        for (const std::string& kernel : manifest->kernels)
            kernels += (kernels.empty() ? "" : ", ") + kernel;
        std::printf("kernels: %s (%s)\n", kernels.c_str(), manifest->kernelVariable.c_str());
    }
    std::printf("parameters:%s\n", manifest->parameters.empty() ? " none" : "");
    for (const host::ManifestParameter& p : manifest->parameters) {
        std::printf(
            "  %s (\"%s\", %s%s%s): default %lld, control %lld to %lld, record %lld to %lld\n",
            p.name.c_str(), p.keyword.c_str(), p.type.c_str(), p.unit.empty() ? "" : ", ",
            p.unit.c_str(), static_cast<long long>(p.defaultValue),
            static_cast<long long>(p.minimum), static_cast<long long>(p.maximum),
            static_cast<long long>(p.recordMinimum), static_cast<long long>(p.recordMaximum));
        std::printf("      %s: %s\n", p.label.c_str(), p.description.c_str());
    }
}

// A path given to the probe always has a slash, so it is never searched.
std::string AsPath(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

bool OnlyHelp(int argc, char** argv, const char* help, const char* command, int& exit) {
    static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    ResetOptionParsing();
    for (int option; (option = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
        if (option == 'h') {
            std::fputs(help, stdout);
            exit = kExitSuccess;
        } else {
            exit = OptionError(command, option, argv);
        }
        return true;
    }
    return false;
}

}  // namespace

int RunList(int argc, char** argv) {
    static const option kOptions[] = {
        {"names", no_argument, nullptr, 'n'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool namesOnly = false;
    ResetOptionParsing();
    for (int option; (option = getopt_long(argc, argv, ":nh", kOptions, nullptr)) != -1;) {
        switch (option) {
            case 'n': namesOnly = true; break;
            case 'h': std::fputs(kListHelp, stdout); return kExitSuccess;
            default: return OptionError("list", option, argv);
        }
    }
    if (optind < argc)
        return UsageError("list", std::string("unexpected argument '") + argv[optind] + "'");

    const std::vector<std::string> searchPath = ToolModuleSearchPath();
    const std::vector<host::FoundModule> modules = host::ListModules(searchPath);
    if (modules.empty()) {
        std::string directories;
        for (const std::string& directory : searchPath)
            directories += (directories.empty() ? "" : ", ") + directory;
        ReportNotice("list", "no modules in " + directories);
        return kExitSuccess;
    }
    size_t failed = 0;
    for (const host::FoundModule& found : modules) {
        if (namesOnly) {
            std::printf("%s\n", found.name.c_str());
            continue;
        }
        ModuleFacts facts;
        std::string error;
        if (!Probe(AsPath(found.path), facts, error)) {
            std::fflush(stdout);
            ReportError(found.path, error);
            ++failed;
            continue;
        }
        std::printf("%-24s %s  %s  %s\n", found.name.c_str(), found.path.c_str(), facts.id.c_str(),
                    facts.record.c_str());
        std::fflush(stdout);
    }
    return failed == 0 ? kExitSuccess : kExitFailure;
}

int RunInfo(int argc, char** argv) {
    int exit = kExitSuccess;
    if (OnlyHelp(argc, argv, kInfoHelp, "info", exit)) return exit;
    if (optind + 1 != argc) return UsageError("info", "give exactly one MODULE");
    const std::string argument = argv[optind];
    if (argument.empty()) return UsageError("info", "MODULE is empty");

    std::string error;
    const std::optional<std::string> path = LocateModule(argument, error);
    if (!path) {
        ReportError(argument, error.substr(argument.size() + 2));
        return kExitFailure;
    }
    ModuleFacts facts;
    if (!Probe(AsPath(*path), facts, error)) {
        ReportError(*path, error);
        return kExitFailure;
    }
    std::printf("module:  %s\nfile:    %s\nfilter:  %s\nrecord:  %s\n", argument.c_str(),
                path->c_str(), facts.id.c_str(), facts.record.c_str());
    PrintManifest(*path);
    return kExitSuccess;
}

}  // namespace filterhost
