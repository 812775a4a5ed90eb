/*
 * Runs a filter's Process in a child process and takes over its pixels if the child reports
 * success. The pixels come back through a shared mapping, the verdict through a descriptor whose
 * bytes arrive as end.output: "1" for success, "0" for a refusal, "E" plus optional text for an
 * exception. Until success is known the result stays in the mapping, so a failed run leaves no
 * half-filtered rows in the image.
 */
#include "isolated_filter.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include "filter_pixels.h"
#include "process_group.h"

namespace filterhost {

bool ApplyFilterIsolated(ImageFilter& filter, image_io::Image& image, unsigned timeoutSeconds,
                         std::string& error) {
    if (!FilterableImage(image, error)) return false;
    const size_t bytes = image.stride * image.height;
    // mmap refuses a length of zero, so an empty image still maps one byte.
    const size_t mapped = bytes > 0 ? bytes : 1;
    // With MAP_PRIVATE the child's writes would stay invisible here.
    void* shared = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        error = "out of memory";
        return false;
    }
    // The child reads the rows from its copy of this process's memory and
    // writes the shared block; the answer byte says what Process returned.
    const ChildEnd end = RunInOwnProcessGroup(
        [&](int fd) {
            std::string answer;
            try {
                answer = filter.Process(static_cast<int32_t>(image.width),
                                        static_cast<int32_t>(image.height), image.rows.data(),
                                        static_cast<uint8_t*>(shared), 0) != 0
                             ? "1"
                             : "0";
            } catch (const std::exception& e) {
                answer = std::string("E") + e.what();
            } catch (...) {
                answer = "E";
            }
            if (write(fd, answer.data(), answer.size()) < 0) {
                // The parent then reports a child that ended without an answer.
            }
        },
        timeoutSeconds);
    bool done = false;
    // The order matters: a timeout is tested before a signal, so that a child ended for running
    // too long is not called a crash, and output[0] is read after the empty case is ruled out.
    if (!end.started) {
        error = "cannot isolate the module's Process: " + end.error;
    } else if (end.timedOut) {
        error = "the module's Process did not finish within " + std::to_string(timeoutSeconds) +
                " s (--timeout); it was ended";
    } else if (end.signalled) {
        error = "the module's Process crashed: " + SignalText(end.code);
    } else if (end.output.empty()) {
        error = "the module's Process ended its process instead of returning";
    } else if (end.output[0] == 'E') {
        error = "the module's Process threw an exception" +
                (end.output.size() > 1 ? ": " + end.output.substr(1) : std::string());
    } else if (end.output[0] != '1') {
        error = kRejectedImage;
    } else {
        std::memcpy(image.rows.data(), shared, bytes);
        done = true;
    }
    // Failures after the mapping succeeded fall through to here too; an early return above would
    // leak it.
    munmap(shared, mapped);
    return done;
}

}  // namespace filterhost
