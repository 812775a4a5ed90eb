// Runs one validator check in a child process, so that a module that
// crashes, hangs or corrupts memory fails the check instead of ending the
// validator.
#ifndef FILTERHOST_CHECK_RUNNER_H
#define FILTERHOST_CHECK_RUNNER_H

#include <functional>
#include <string>

namespace filterhost {

struct CheckOutcome {
    bool passed = false;
    std::string detail;  // what went wrong; for a pass, empty or a warning
};

inline CheckOutcome Pass() { return {true, {}}; }
inline CheckOutcome Fail(std::string detail) { return {false, std::move(detail)}; }
// Passed, with something the module's author should know.
inline CheckOutcome Warn(std::string detail) { return {true, std::move(detail)}; }

// Runs `body` in a child process of its own group (see process_group.h),
// which sends the outcome back through a pipe. A child that dies by a
// signal, exits without an answer or is still running after
// `timeoutSeconds` gives a failed outcome saying so; whatever it started is
// ended with it.
CheckOutcome RunInChildProcess(const std::function<CheckOutcome()>& body, unsigned timeoutSeconds);

}  // namespace filterhost

#endif
