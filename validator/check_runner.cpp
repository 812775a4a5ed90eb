/*
 * Turns a check body that may throw, crash or hang into one CheckOutcome. The child writes a
 * single string to the pipe, 'P' or 'F' followed by the detail. The parent decodes it after ruling
 * out a failed start, a timeout and a signal, so an answer sent before a crash does not count.
 */
#include "check_runner.h"

#include <unistd.h>

#include <cerrno>
#include <exception>

#include "process_group.h"

namespace filterhost {

namespace {

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Giving up cuts the answer short; if nothing was sent, the parent reports a missing
        // answer.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

CheckOutcome RunInChildProcess(const std::function<CheckOutcome()>& body, unsigned timeoutSeconds) {
    const ChildEnd end = RunInOwnProcessGroup(
        [&](int fd) {
            CheckOutcome outcome;
            try {
                outcome = body();
            } catch (const std::exception& e) {
                outcome = Fail(std::string("exception: ") + e.what());
            } catch (...) {
                outcome = Fail("unknown exception");
            }
            WriteAll(fd, (outcome.passed ? "P" : "F") + outcome.detail);
        },
        timeoutSeconds);
    if (!end.started) return Fail(end.error);
    if (end.timedOut) return Fail("timed out after " + std::to_string(timeoutSeconds) + " s");
    if (end.signalled) return Fail("crashed: " + SignalText(end.code));
    // Must precede the decoding: substr(1) throws on an empty string.
    if (end.output.empty())
        return Fail("the check's process exited (status " + std::to_string(end.code) +
                    ") without an answer");
    return {end.output[0] == 'P', end.output.substr(1)};
}

}  // namespace filterhost
