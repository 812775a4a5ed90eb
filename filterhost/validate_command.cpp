#include "validate_command.h"

#include <getopt.h>

#include <cstdio>

#include "cli.h"
#include "module_locator.h"
#include "validator_checks.h"

namespace filterhost {

namespace {

constexpr unsigned kTimeoutSeconds = 60;

const char kHelp[] =
    "Usage: filterhost validate [OPTIONS] MODULE\n"
    "\n"
    "Checks that the filter module MODULE keeps the contract of image_filter.h.\n"
    "Each check runs in a child process, so a crash or a hang fails that check\n"
    "(and says by which signal) instead of ending the validator. One line per\n"
    "check: PASS or FAIL, its name, what it tried, and for a failure what went\n"
    "wrong. The checks give each instance the record\n"
    "\"<id> BRIGHTNESS7 CONTRAST-13;\" first, so that a brightness-contrast filter\n"
    "does real work; other filters ignore what they do not know.\n"
    "\n"
    "  -s, --seed N   seed of the pseudo-random test images (default 1)\n"
    "  -l, --list     list the checks without running them\n"
    "  -h, --help     show this help\n"
    "\n"
    "Exit status: 0 every check passed, 1 some check failed, 2 usage error.\n";

}  // namespace

int RunValidate(int argc, char** argv) {
    static const option kOptions[] = {
        {"seed", required_argument, nullptr, 's'},
        {"list", no_argument, nullptr, 'l'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    CheckContext context;
    bool list = false;
    ResetOptionParsing();
    for (int option; (option = getopt_long(argc, argv, ":s:lh", kOptions, nullptr)) != -1;) {
        switch (option) {
            case 's': {
                const std::optional<uint64_t> seed = ParseCount(optarg);
                if (!seed || *seed > UINT32_MAX) return UsageError("validate", std::string("--seed: not a number from 1 to 4294967295: '") + optarg + "'");
                context.seed = static_cast<uint32_t>(*seed);
                break;
            }
            case 'l': list = true; break;
            case 'h': std::fputs(kHelp, stdout); return kExitSuccess;
            default: return OptionError("validate", option, argv);
        }
    }
    const std::vector<ValidatorCheck> checks = AllChecks();
    if (list) {
        for (const ValidatorCheck& check : checks) std::printf("%-20s %s\n", check.name, check.tried);
        return kExitSuccess;
    }
    if (optind + 1 != argc) return UsageError("validate", "give exactly one MODULE");
    std::string error;
    const std::optional<std::string> path = LocateModule(argv[optind], error);
    if (!path) {
        ReportError(argv[optind], error.substr(error.find(": ") + 2));
        return kExitFailure;
    }
    context.modulePath = *path;

    size_t failed = 0;
    for (size_t i = 0; i < checks.size(); ++i) {
        const ValidatorCheck& check = checks[i];
        const CheckOutcome outcome = RunInChildProcess([&] { return check.run(context); }, kTimeoutSeconds);
        if (outcome.passed) {
            std::printf("PASS %s: %s\n", check.name, check.tried);
        } else {
            ++failed;
            std::printf("FAIL %s: %s: %s\n", check.name, check.tried, outcome.detail.c_str());
        }
        std::fflush(stdout);
        if (i == 0 && !outcome.passed) {
            std::printf("the module does not load; %zu further checks not run\n", checks.size() - 1);
            return kExitFailure;
        }
    }
    std::printf("%s: %zu of %zu checks passed\n", context.modulePath.c_str(), checks.size() - failed, checks.size());
    return failed == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace filterhost
