#include "process_group.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace filterhost {

namespace {

constexpr size_t kMaxOutputBytes = size_t{1} << 20;
// Those that end the tool by default (SIGPIPE: a listing into `| head`).
constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The groups running now, for the signal handler: lock-free slots, 0 when
// free. Several threads may run children at once (apply --isolate --jobs).
constexpr int kGroupSlots = 256;
std::atomic<pid_t> gGroups[kGroupSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler needs lock-free slots");
struct sigaction gPrevious[sizeof kTerminatingSignals / sizeof kTerminatingSignals[0]];
bool gInChild = false;

void EndGroupsThenPrevious(int signal) {
    for (std::atomic<pid_t>& group : gGroups)
        if (const pid_t pid = group.load(); pid > 0) kill(-pid, SIGKILL);
    for (size_t i = 0; i < sizeof kTerminatingSignals / sizeof kTerminatingSignals[0]; ++i) {
        if (kTerminatingSignals[i] != signal) continue;
        const struct sigaction& previous = gPrevious[i];
        if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
            previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal);
            return;
        }
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// Once, before the first child: the handler goes in front of whatever the
// process had, for the signals it does not ignore.
void ForwardTerminatingSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t i = 0; i < sizeof kTerminatingSignals / sizeof kTerminatingSignals[0]; ++i) {
            struct sigaction previous;
            if (sigaction(kTerminatingSignals[i], nullptr, &previous) != 0) continue;
            if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) continue;
            gPrevious[i] = previous;
            struct sigaction forward = {};
            forward.sa_handler = EndGroupsThenPrevious;
            sigemptyset(&forward.sa_mask);
            forward.sa_flags = SA_RESTART;
            sigaction(kTerminatingSignals[i], &forward, nullptr);
        }
    });
}

int TrackGroup(pid_t pid) {
    for (int i = 0; i < kGroupSlots; ++i) {
        pid_t expected = 0;
        if (gGroups[i].compare_exchange_strong(expected, pid)) return i;
    }
    return -1;  // not ended on a signal, but on everything else as usual
}

[[noreturn]] void RunChild(const std::function<void(int)>& body, int fd, const sigset_t& mask) {
    setpgid(0, 0);
    gInChild = true;
    // The parent's handlers act for the parent (its temporary files, its
    // report): here a signal just ends the child.
    for (int signal : kTerminatingSignals) ::signal(signal, SIG_DFL);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    try {
        body(fd);
    } catch (...) {
        // No answer: the parent reports a child that ended without one.
    }
    close(fd);
    _exit(0);  // no exit handlers, no flushing of the parent's stdio buffers
}

// Reads what is there without waiting; false at end of file or on an error.
bool Drain(int fd, std::string& output) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0) return false;
        if (output.size() < kMaxOutputBytes)
            output.append(chunk, static_cast<size_t>(n) < kMaxOutputBytes - output.size()
                                     ? static_cast<size_t>(n)
                                     : kMaxOutputBytes - output.size());
    }
}

void Nap(int milliseconds) {
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

}  // namespace

bool InProcessGroupChild() { return gInChild; }

std::string SignalText(int signal) {
    const char* name = strsignal(signal);
    return "signal " + std::to_string(signal) + " (" + (name != nullptr ? name : "unknown") + ")";
}

ChildEnd RunInOwnProcessGroup(const std::function<void(int fd)>& body, unsigned timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    ChildEnd end;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        end.error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return end;
    }
    ForwardTerminatingSignals();
    std::fflush(nullptr);
    // No terminating signal between the fork and the group's registration.
    sigset_t blocked, mask;
    sigemptyset(&blocked);
    for (int signal : kTerminatingSignals) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &mask);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        RunChild(body, fds[1], mask);
    }
    const int slot = child > 0 ? TrackGroup(child) : -1;
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        end.error = std::string("cannot fork: ") + std::strerror(errno);
        return end;
    }
    end.started = true;
    setpgid(child, child);  // as the child does: whichever runs first
    fcntl(fds[0], F_SETFL, O_NONBLOCK);

    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    bool pipeOpen = true;
    int nap = 1;
    siginfo_t info;
    for (;;) {
        if (pipeOpen) {
            // Slices, so that a child that has ended is noticed even while
            // something it started still holds the pipe.
            struct pollfd ready = {fds[0], POLLIN, 0};
            poll(&ready, 1, 100);
            pipeOpen = Drain(fds[0], end.output);
        } else {
            Nap(nap);
            nap = nap < 50 ? nap * 2 : 100;
        }
        // WNOWAIT: the ended leader stays a zombie, so its group's number
        // cannot go to another process before the group is ended.
        info.si_pid = 0;
        const int waited =
            waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
        if (waited == 0 && info.si_pid == child) break;
        if (waited != 0 && errno == ECHILD) {  // reaped elsewhere (SIGCHLD ignored)
            info.si_code = CLD_EXITED;
            info.si_status = 0;
            break;
        }
        if (timeoutSeconds > 0 && Clock::now() >= deadline) {
            end.timedOut = true;
            break;
        }
    }
    if (pipeOpen) Drain(fds[0], end.output);
    close(fds[0]);
    kill(-child, SIGKILL);
    kill(child, SIGKILL);  // in case it never became a group leader
    if (slot >= 0) gGroups[slot].store(0);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!end.timedOut) {
        end.signalled = info.si_code != CLD_EXITED;
        end.code = info.si_status;
    }
    return end;
}

}  // namespace filterhost
