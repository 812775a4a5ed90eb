// Where the tool finds the filter module when --module is not given.
#ifndef FILTERHOST_MODULE_LOCATOR_H
#define FILTERHOST_MODULE_LOCATOR_H

#include <string>
#include <vector>

namespace filterhost {

// The places searched, in order: beside the executable, then the build
// tree's module directory next to the executable's directory.
std::vector<std::string> DefaultModuleCandidates();

// The first candidate that exists, or the first candidate when none does
// (so that the error names a sensible path).
std::string DefaultModulePath();

}  // namespace filterhost

#endif
