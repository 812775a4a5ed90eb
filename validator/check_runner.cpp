#include "check_runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace filterhost {

namespace {

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string ReadAll(int fd) {
    std::string text;
    char chunk[512];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(chunk, static_cast<size_t>(n));
    }
}

[[noreturn]] void RunChild(const std::function<CheckOutcome()>& body, unsigned timeoutSeconds,
                           int fd) {
    alarm(timeoutSeconds);
    CheckOutcome outcome;
    try {
        outcome = body();
    } catch (const std::exception& e) {
        outcome = Fail(std::string("exception: ") + e.what());
    } catch (...) {
        outcome = Fail("unknown exception");
    }
    WriteAll(fd, (outcome.passed ? "P" : "F") + outcome.detail);
    close(fd);
    _exit(0);  // no atexit handlers, no flushing of the parent's stdio buffers
}

}  // namespace

CheckOutcome RunInChildProcess(const std::function<CheckOutcome()>& body, unsigned timeoutSeconds) {
    int fds[2];
    if (pipe(fds) != 0) return Fail(std::string("cannot create a pipe: ") + std::strerror(errno));
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return Fail(std::string("cannot fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        close(fds[0]);
        RunChild(body, timeoutSeconds, fds[1]);
    }
    close(fds[1]);
    const std::string answer = ReadAll(fds[0]);
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGALRM)
            return Fail("timed out after " + std::to_string(timeoutSeconds) + " s");
        return Fail(std::string("crashed: signal ") + std::to_string(signal) + " (" +
                    strsignal(signal) + ")");
    }
    if (answer.empty())
        return Fail("the check's process exited (status " + std::to_string(WEXITSTATUS(status)) +
                    ") without an answer");
    return {answer[0] == 'P', answer.substr(1)};
}

}  // namespace filterhost
