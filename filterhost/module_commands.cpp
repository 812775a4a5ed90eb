#include "module_commands.h"

#include <cstdio>
#include <memory>

#include "check_runner.h"
#include "cli.h"
#include "commands.h"
#include "filter_module.h"
#include "module_locator.h"
#include "module_search.h"
#include "settings_records.h"

namespace filterhost {

namespace {

// Given to each probe separately, so the waits add up: three modules that hang can hold list up
// for about 30 seconds.
constexpr unsigned kProbeTimeoutSeconds = 10;

// Filled only when Probe succeeds. Both strings went through Printable in the child, so callers
// print them as they are.
struct ModuleFacts {
    std::string id;      // printable identifier bytes
    std::string record;  // printable record of a fresh instance
};

// Loads the module and asks a fresh instance, in a child process. The
// answer comes back as "<id>\n<record>".
bool Probe(const std::string& path, ModuleFacts& facts, std::string& error) {
    // The lambda runs in the child, where a write to a captured variable would be lost to the
    // parent. The returned CheckOutcome is the one way back, which is why identifier and record
    // travel packed in its text.
    const CheckOutcome outcome = RunInChildProcess(
        [&]() -> CheckOutcome {
            std::string what;
            const std::optional<host::FilterModule> module = host::FilterModule::Load(path, what);
            // The callers name the file themselves when they report, so a leading "PATH: " is cut:
            // for path "./a.so", "./a.so: no entry" becomes "no entry". A message that starts
            // otherwise is passed on whole.
            if (!module)
                return Fail(what.compare(0, path.size() + 2, path + ": ") == 0
                                ? what.substr(path.size() + 2)
                                : what);
            std::string failure;
            host::FilterInstance filter = module->CreateInstance(failure);
            if (!filter) return Fail(failure.substr(failure.find(": ") + 2));
            // Escaping happens before the two parts are joined. A raw newline inside the
            // identifier would otherwise be taken for the separator when the parent splits the
            // answer.
            const std::string id = host::Printable(host::IdBytes(filter->GetId()));
            const std::optional<std::string> record = host::CopySettings(*filter.get());
            // A module that loads and creates an instance still fails the probe when it hands out
            // no record.
            if (!record) return Fail("GetSettings returned no record");
            return {true, id + "\n" + host::Printable(*record)};
        },
        kProbeTimeoutSeconds);
    // On failure the detail holds the reason instead of an answer, and `facts` stays untouched.
    if (!outcome.passed) {
        error = outcome.detail;
        return false;
    }
    // Splits at the first newline: "ABCD\nABCD X1" gives id "ABCD" and record "ABCD X1". Without a
    // newline the whole text becomes the id, since substr accepts npos as a length, and the record
    // is empty.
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
    // A problem does not end the function: after the notice, the test for a null manifest still
    // decides what is printed.
    if (!problem.empty()) {
        // Pushes out the lines already printed, so they are not left in the buffer while the
        // notice goes out.
        std::fflush(stdout);
        const std::string file = host::ManifestPathFor(modulePath);
        // ReportNotice gets the file as its subject, so the "FILE: " at the front of `problem` is
        // skipped by its length plus two.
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
        // The comma before the unit is printed only when there is a unit: `("K", int, percent)`
        // against `("K", int)`. The casts make the arguments match %lld whatever integer type the
        // manifest uses.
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
    // "a.so" becomes "./a.so", while "/m/a.so" and "m/a.so" stay as they are. Only the probe sees
    // the added "./"; reports keep the path as it was found.
    return path.find('/') == std::string::npos ? "./" + path : path;
}

}  // namespace

const CommandEntry kListCommand = {
    "list",
    "the modules found by name, with identifier and record",
    {"list [--names]"},
    "Lists every module found by name: the directories of IMAGE_FILTER_PATH\n"
    "(colon-separated) in order, then the installed module directory (for a\n"
    "build tree's tool, the build's module directory). A name found in an\n"
    "earlier directory hides the same name further on. One line per module:\n"
    "name, file, identifier bytes, and the settings record of a fresh instance.\n"
    "Each module is loaded in a child process, so one that crashes is reported\n"
    "and the listing goes on.\n",
    {{nullptr,
      {
          {'n', "names", 'n', nullptr, ValueKind::kNone, "print only the names, loading nothing"},
          kHelpOption,
      }}},
    "Exit status: 0 every module listed loads, 1 some module could not be used,\n"
    "2 usage error.\n",
    ValueKind::kNone,
    RunList,
};

const CommandEntry kInfoCommand = {
    "info",
    "one module: file, identifier, record",
    {"info MODULE"},
    "Shows one module: its file, its identifier bytes and the settings record of a\n"
    "fresh instance, and what its manifest (MODULE.json beside it) says: name,\n"
    "version, description, and each parameter with its keyword in the record,\n"
    "type, unit, default, a control's range and the range the record takes.\n"
    "MODULE is a path (with a slash) or a name looked up as 'filterhost list' does.\n",
    {{nullptr, {kHelpOption}}},
    "Exit status: 0 shown, 1 the module could not be used, 2 usage error.\n",
    ValueKind::kModule,
    RunInfo,
};

int RunList(int argc, char** argv) {
    bool namesOnly = false;
    OptionParser parser(kListCommand);
    for (int option; (option = parser.Next(argc, argv)) != -1;) {
        switch (option) {
            case 'n': namesOnly = true; break;
            case 'h': std::fputs(HelpText(kListCommand).c_str(), stdout); return kExitSuccess;
            default: return OptionError("list", option, argv);
        }
    }
    // After the last option, optind is the index of the first operand, and list takes none.
    if (optind < argc)
        return UsageError("list", std::string("unexpected argument '") + argv[optind] + "'");

    const std::vector<std::string> searchPath = ToolModuleSearchPath();
    const std::vector<host::FoundModule> modules = host::ListModules(searchPath);
    // Finding nothing counts as success: the notice names the directories searched, and no module
    // has failed.
    if (modules.empty()) {
        std::string directories;
        for (const std::string& directory : searchPath)
            directories += (directories.empty() ? "" : ", ") + directory;
        ReportNotice("list", "no modules in " + directories);
        return kExitSuccess;
    }
    size_t failed = 0;
    for (const host::FoundModule& found : modules) {
        // Skips the probe and the source notices, so with --names a broken module is still listed
        // and cannot change the exit status.
        if (namesOnly) {
            std::printf("%s\n", found.name.c_str());
            continue;
        }
        // Empties the stdio buffer before the child is made. A child that inherited unprinted text
        // could print it a second time.
        std::fflush(stdout);
        ReportModuleSource(found.path, found.directory);
        ModuleFacts facts;
        std::string error;
        if (!Probe(AsPath(found.path), facts, error)) {
            ReportError(found.path, error);
            ++failed;
            continue;
        }
        std::printf("%-24s %s  %s  %s\n", found.name.c_str(), found.path.c_str(), facts.id.c_str(),
                    facts.record.c_str());
        // Shows each line at once, even through a pipe, instead of holding it back while the next
        // module takes its time.
        std::fflush(stdout);
    }
    return failed == 0 ? kExitSuccess : kExitFailure;
}

int RunInfo(int argc, char** argv) {
    OptionParser parser(kInfoCommand);
    for (int option; (option = parser.Next(argc, argv)) != -1;) {
        if (option != 'h') return OptionError("info", option, argv);
        std::fputs(HelpText(kInfoCommand).c_str(), stdout);
        return kExitSuccess;
    }
    // True for no operand as well as for two or more.
    if (optind + 1 != argc) return UsageError("info", "give exactly one MODULE");
    const std::string argument = argv[optind];
    // LocateModule takes an empty string to mean the default module, so without this check `info
    // ""` would quietly describe that one.
    if (argument.empty()) return UsageError("info", "MODULE is empty");

    std::string error;
    std::string foundIn;
    const std::optional<std::string> path = LocateModule(argument, error, &foundIn);
    if (!path) {
        ReportError(argument, error.substr(argument.size() + 2));
        return kExitFailure;
    }
    ReportModuleSource(*path, foundIn);
    ModuleFacts facts;
    // Comes before the first printf, so a module that fails leaves no partial description on
    // stdout.
    if (!Probe(AsPath(*path), facts, error)) {
        ReportError(*path, error);
        return kExitFailure;
    }
    std::printf("module:  %s\nfile:    %s\nfilter:  %s\nrecord:  %s\n", argument.c_str(),
                path->c_str(), facts.id.c_str(), facts.record.c_str());
    // Has no say in the exit status: a missing or unusable manifest still ends in success.
    PrintManifest(*path);
    return kExitSuccess;
}

}  // namespace filterhost
