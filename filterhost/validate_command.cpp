#include "validate_command.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <cstdlib>

#include "cli.h"
#include "commands.h"
#include "filter_module.h"
#include "json_text.h"
#include "module_locator.h"
#include "validator_checks.h"

namespace filterhost {

namespace {

// The help text of --timeout states this default in words, so the two must change together.
constexpr unsigned kDefaultTimeoutSeconds = 60;

// The brightness-contrast module's switch onto one of its kernels. A module
// reads it at its own discretion: this one ignores a kernel the CPU lacks,
// others ignore the variable altogether.
constexpr const char* kKernelVariable = "BRIGHTNESS_CONTRAST_KERNEL";

// Ids for options without a short letter. They start at 1000, above any character code, so the
// switch in RunValidate cannot confuse them with 's', 'l' or 'h'.
enum LongOnly { kJson = 1000, kKernel, kTimeout };

// kWarn counts as passed in the totals and the exit status. kNotRun is given only to checks after
// a failed first one.
enum class Result { kPass, kWarn, kFail, kNotRun };

const char* ResultName(Result result) {
    switch (result) {
        case Result::kPass: return "pass";
        case Result::kWarn: return "warn";
        case Result::kFail: return "fail";
        case Result::kNotRun: return "not-run";
    }
    return "fail";
}

struct CheckResult {
    // Points into the vector of checks that RunValidate holds. That vector must stay alive and
    // unchanged until PrintJson has read the names through it.
    const ValidatorCheck* check;
    Result result;
    std::string detail;
};

// There are two shapes: either file is set and checks has one entry per check, or file is empty
// and error says why no check ran. A kernel name the manifest does not list gives the second shape
// too, although the module was found.
struct ModuleResult {
    std::string argument;
    std::string file;   // empty when the module was not found
    std::string error;  // why it was not found
    std::vector<CheckResult> checks;
    // Starts false, so the early returns in ValidateModule count as failures without setting it.
    bool passed = false;
};

// The kernel the checks ask for: --kernel, else what the environment
// already says; null for the module's own choice.
const char* ForcedKernel(const char* option) {
    if (option != nullptr) return option;
    const char* inherited = std::getenv(kKernelVariable);
    // A variable that is set but empty counts as unset. An empty --kernel never gets here, because
    // RunValidate refuses it as a usage error.
    return inherited != nullptr && *inherited != '\0' ? inherited : nullptr;
}

// The first line: what the checks' processes are given. Which kernel then
// runs only the module knows (the brightness-contrast module runs the one
// named where the CPU has it, else its own choice), so the line claims none.
std::string KernelLine(const char* option) {
    const char* kernel = ForcedKernel(option);
    if (kernel == nullptr) return "kernel: the module's own choice";
    return std::string("kernel: ") + kKernelVariable + "=" + kernel +
           (option != nullptr ? " set for every check" : " from the environment") +
           " (run where the CPU has it, else the module's own choice)";
}

// Runs every check on one module; with `print`, a line per check as it ends.
// A forced kernel is set in each check's child process alone.
ModuleResult ValidateModule(const std::string& argument, const std::vector<ValidatorCheck>& checks,
                            CheckContext context, const char* kernel, unsigned timeout,
                            bool print) {
    ModuleResult module;
    module.argument = argument;
    std::string error;
    std::string foundIn;
    const std::optional<std::string> path = LocateModule(argument, error, &foundIn);
    if (!path) {
        module.error = error.substr(error.find(": ") + 2);
        if (print) ReportError(argument, module.error);
        return module;
    }
    if (print) {
        // Puts out the lines still in the buffer, such as the kernel line, before
        // ReportModuleSource writes and before the first child starts.
        std::fflush(stdout);
        ReportModuleSource(*path, foundIn);
    }
    // The module's manifest names its kernel switch and the names it takes.
    std::string problem;
    // A null manifest is no error here: the default variable is used and the kernel name goes
    // unchecked.
    const std::shared_ptr<const host::ModuleManifest> manifest =
        host::ManifestBeside(*path, problem);
    const std::string variable = manifest != nullptr && !manifest->kernelVariable.empty()
                                     ? manifest->kernelVariable
                                     : std::string(kKernelVariable);
    // Only a name from --kernel is compared, since RunValidate passes nothing else as kernel; one
    // inherited from the environment reaches the checks untested. A manifest that lists no kernels
    // accepts every name.
    if (kernel != nullptr && manifest != nullptr && !manifest->kernels.empty() &&
        std::find(manifest->kernels.begin(), manifest->kernels.end(), kernel) ==
            manifest->kernels.end()) {
        std::string names;
        for (const std::string& name : manifest->kernels)
            names += (names.empty() ? "" : ", ") + name;
        module.error = std::string("no kernel '") + kernel + "' (its manifest lists " + names + ")";
        if (print) ReportError(*path, module.error);
        return module;
    }
    // Setting file marks the module as one whose checks ran, which PrintJson relies on, so it must
    // come after the early returns. The context is this call's own copy, so the path does not
    // carry over to the next module.
    module.file = context.modulePath = *path;
    size_t failed = 0;
    for (size_t i = 0; i < checks.size(); ++i) {
        const ValidatorCheck& check = checks[i];
        // The first check decides whether the rest make sense. Once it fails, the others are
        // recorded without starting a child, so the JSON still lists every check. They do not
        // raise the failed count, which stays at 1.
        if (i > 0 && module.checks[0].result == Result::kFail) {
            module.checks.push_back({&check, Result::kNotRun, {}});
            continue;
        }
        const CheckOutcome outcome = RunInChildProcess(
            [&] {
                // Replaces an inherited value, so --kernel wins over the environment. Because this
                // runs in the child, the validator's own environment stays as it was for the next
                // module and for ForcedKernel.
                if (kernel != nullptr && setenv(variable.c_str(), kernel, 1) != 0)
                    return Fail("cannot set " + variable);
                return check.run(context);
            },
            timeout);
        // A check warns by passing with a detail text; passing with an empty detail is a plain
        // pass. A failure stays a failure whatever its detail says.
        const Result result = !outcome.passed          ? Result::kFail
                              : outcome.detail.empty() ? Result::kPass
                                                       : Result::kWarn;
        if (result == Result::kFail) ++failed;
        module.checks.push_back({&check, result, outcome.detail});
        if (!print) continue;
        if (result == Result::kPass) {
            std::printf("PASS %s: %s\n", check.name, check.tried);
        } else {
            std::printf("%s %s: %s: %s\n", result == Result::kWarn ? "WARN" : "FAIL", check.name,
                        check.tried, outcome.detail.c_str());
        }
        // Shows each line as its check ends, even when stdout is a pipe, and leaves nothing in the
        // buffer when the next child starts.
        std::fflush(stdout);
    }
    module.passed = failed == 0;
    if (!print) return module;
    // Reads the first entry without a size test, so the list of checks must not be empty.
    if (module.checks[0].result == Result::kFail) {
        std::printf("%s: the module does not load; %zu further checks not run\n",
                    module.file.c_str(), checks.size() - 1);
    } else {
        // Warnings are among the passed: of 10 checks with one warning and one failure, this
        // prints "9 of 10 checks passed".
        std::printf("%s: %zu of %zu checks passed\n", module.file.c_str(), checks.size() - failed,
                    checks.size());
    }
    return module;
}

// The kernel member holds the name that was asked for, or null; it does not say which kernel ran.
// Text of varying content goes through JsonString, while ResultName's fixed words need only the
// quotes in the format.
void PrintJson(const std::vector<ModuleResult>& modules, bool passed, const char* kernel) {
    std::printf("{\"passed\": %s, \"kernel\": %s, \"modules\": [", passed ? "true" : "false",
                kernel != nullptr ? JsonString(kernel).c_str() : "null");
    for (size_t m = 0; m < modules.size(); ++m) {
        const ModuleResult& module = modules[m];
        // The comma goes in front of each element but the first, so the list needs no special case
        // for its last one, here and in the checks below.
        std::printf("%s\n  {\"module\": %s, ", m == 0 ? "" : ",",
                    JsonString(module.argument).c_str());
        if (module.file.empty()) {
            std::printf("\"file\": null, \"passed\": false, \"error\": %s, \"checks\": []}",
                        JsonString(module.error).c_str());
            continue;
        }
        std::printf("\"file\": %s, \"passed\": %s, \"checks\": [", JsonString(module.file).c_str(),
                    module.passed ? "true" : "false");
        for (size_t c = 0; c < module.checks.size(); ++c) {
            const CheckResult& check = module.checks[c];
            std::printf("%s\n    {\"name\": %s, \"result\": \"%s\", \"tried\": %s, \"detail\": %s}",
                        c == 0 ? "" : ",", JsonString(check.check->name).c_str(),
                        ResultName(check.result), JsonString(check.check->tried).c_str(),
                        JsonString(check.detail).c_str());
        }
        std::printf("]}");
    }
    std::printf("\n]}\n");
}

}  // namespace

const CommandEntry kValidateCommand = {
    "validate",
    "check that modules keep the filter contract",
    {"validate [OPTIONS] MODULE..."},
    "Checks that each filter module MODULE (a path, or a name looked up as for\n"
    "--module) keeps the contract of image_filter.h, and reads its file as plug-in\n"
    "linters do: CreateInstance must be its only export, and a library it needs\n"
    "at load time beyond the C library gives a warning.\n"
    "Each check runs in a child process, so a crash or a hang fails that check\n"
    "(and says by which signal) instead of ending the validator; whatever the\n"
    "module started in it ends with the check. One line per\n"
    "check: PASS, WARN or FAIL, its name, what it tried, and what it found. The\n"
    "checks give each instance the record \"<id> BRIGHTNESS7 CONTRAST-13;\" first,\n"
    "so that a brightness-contrast filter does real work; other filters ignore\n"
    "what they do not know.\n",
    {{nullptr,
      {
          {'s', "seed", 's', "N", ValueKind::kWord,
           "seed of the pseudo-random test images (default 1)"},
          {kKernel, "kernel", 0, "NAME", ValueKind::kKernel,
           "set BRIGHTNESS_CONTRAST_KERNEL=NAME for every check: the\n"
           "brightness-contrast module then runs that kernel where the\n"
           "CPU has it, else its own choice. A NAME the module's manifest\n"
           "does not list is an error. The first line says what was set."},
          {kTimeout, "timeout", 0, "SECONDS", ValueKind::kWord,
           "time limit of each check (default 60)"},
          {'l', "list", 'l', nullptr, ValueKind::kNone, "list the checks without running them"},
          {kJson, "json", 0, nullptr, ValueKind::kNone,
           "print the results as one JSON document instead"},
          kHelpOption,
      }}},
    "Exit status: 0 every check of every module passed (warnings included),\n"
    "1 some check failed or a module was not found, 2 usage error.\n",
    ValueKind::kModule,
    RunValidate,
};

int RunValidate(int argc, char** argv) {
    CheckContext context;
    bool list = false;
    bool json = false;
    const char* kernel = nullptr;
    unsigned timeout = kDefaultTimeoutSeconds;
    OptionParser parser(kValidateCommand);
    for (int option; (option = parser.Next(argc, argv)) != -1;) {
        switch (option) {
            case 's': {
                const std::optional<uint64_t> seed = ParseCount(optarg);
                // Tested before the cast to 32 bits, where 4294967296 would otherwise wrap to 0.
                if (!seed || *seed > UINT32_MAX)
                    return UsageError(
                        "validate",
                        std::string("--seed: not a number from 1 to 4294967295: '") + optarg + "'");
                context.seed = static_cast<uint32_t>(*seed);
                break;
            }
            case 'l': list = true; break;
            case kJson: json = true; break;
            case kKernel:
                if (*optarg == '\0') return UsageError("validate", "--kernel: give a kernel name");
                // Keeps a pointer into argv, which outlives the whole run, so no copy is needed.
                kernel = optarg;
                break;
            case kTimeout: {
                const std::optional<uint64_t> seconds = ParseCount(optarg);
                if (!seconds || *seconds > 86400)
                    return UsageError("validate",
                                      std::string("--timeout: not a number of seconds from 1 to "
                                                  "86400: '") +
                                          optarg + "'");
                timeout = static_cast<unsigned>(*seconds);
                break;
            }
            case 'h': std::fputs(HelpText(kValidateCommand).c_str(), stdout); return kExitSuccess;
            default: return OptionError("validate", option, argv);
        }
    }
    const std::vector<ValidatorCheck> checks = AllChecks();
    // Comes before the test for a MODULE, so --list works without one.
    if (list) {
        for (const ValidatorCheck& check : checks)
            std::printf("%-20s %s\n", check.name, check.tried);
        return kExitSuccess;
    }
    if (optind >= argc) return UsageError("validate", "give at least one MODULE");
    // Looks at all the names before running any, so an empty last argument is reported at once and
    // not after the earlier modules' checks.
    for (int i = optind; i < argc; ++i)
        if (argv[i][0] == '\0') return UsageError("validate", "a MODULE is empty");

    // Left out with --json, where stdout must hold nothing but the document.
    if (!json) std::printf("%s\n", KernelLine(kernel).c_str());
    std::vector<ModuleResult> modules;
    size_t passed = 0;
    for (int i = optind; i < argc; ++i) {
        // A module that fails or is not found does not stop the loop; the later ones are still
        // checked.
        modules.push_back(ValidateModule(argv[i], checks, context, kernel, timeout, !json));
        if (modules.back().passed) ++passed;
    }
    if (json) {
        // Uses ForcedKernel so that a kernel set through the environment also appears in the JSON.
        PrintJson(modules, passed == modules.size(), ForcedKernel(kernel));
    } else if (modules.size() > 1) {
        std::printf("%zu of %zu modules passed\n", passed, modules.size());
    }
    // With three modules of which one is not found, passed is 2, the total reads "2 of 3 modules
    // passed" and the status is kExitFailure.
    return passed == modules.size() ? kExitSuccess : kExitFailure;
}

}  // namespace filterhost
