// The validator's checks. Each runs in its own child process (see
// check_runner.h), loads the module itself, and reports one outcome.
#ifndef FILTERHOST_VALIDATOR_CHECKS_H
#define FILTERHOST_VALIDATOR_CHECKS_H

#include <cstdint>
#include <string>
#include <vector>

#include "check_runner.h"

namespace filterhost {

struct CheckContext {
    std::string modulePath;
    uint32_t seed = 1;  // for the pseudo-random test images
};

struct ValidatorCheck {
    const char* name;   // stable, for scripts: "padding-untouched"
    const char* tried;  // one line: what the check does to the module
    CheckOutcome (*run)(const CheckContext&);
};

// In the order they run. The first ("loads") is a precondition of the rest.
std::vector<ValidatorCheck> AllChecks();

// Groups, defined per file.
std::vector<ValidatorCheck> EntryChecks();
std::vector<ValidatorCheck> BinaryChecks();
std::vector<ValidatorCheck> SettingsChecks();
std::vector<ValidatorCheck> ManifestChecks();
std::vector<ValidatorCheck> ProcessChecks();
std::vector<ValidatorCheck> LifetimeChecks();

}  // namespace filterhost

#endif
