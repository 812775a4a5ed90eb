// Runs code that may misbehave (a module's) in a child process that leads a
// process group of its own, timed by the parent. When the child ends, or its
// time is up, the whole group is ended with SIGKILL: whatever the code forked
// is not left behind, and no process that holds the answer pipe open can
// keep the parent waiting. (A process that leaves the group with setsid or
// setpgid escapes this.) A terminating signal to the parent ends the groups
// running at that moment too, since the terminal no longer reaches them.
#ifndef FILTERHOST_PROCESS_GROUP_H
#define FILTERHOST_PROCESS_GROUP_H

#include <functional>
#include <string>

namespace filterhost {

struct ChildEnd {
    bool started = false;  // false: no pipe or no child; `error` says why
    bool timedOut = false;
    bool signalled = false;  // the child died by signal `code`
    int code = 0;            // its exit status, or the signal's number
    std::string output;      // what it wrote to the descriptor it was given
    std::string error;
};

// Forks; the child runs `body` with the write end of a pipe (whatever it
// writes comes back in `output`, up to 1 MiB), then exits with status 0.
// `timeoutSeconds` 0 means no limit.
ChildEnd RunInOwnProcessGroup(const std::function<void(int fd)>& body, unsigned timeoutSeconds);

// In a child of RunInOwnProcessGroup: true (for handlers that must not act
// for the parent, such as an exit handler).
bool InProcessGroupChild();

// "signal 11 (Segmentation fault)".
std::string SignalText(int signal);

}  // namespace filterhost

#endif
