/*
 * Keeps one status line current from two sides: Stage changes the text and may draw at once, while
 * a ticker thread redraws it every half second so that the seconds advance. One mutex guards the
 * stage, the flags and the terminal writes. Finish sets the finished flag, wipes a drawn line and
 * wakes the ticker.
 */
#include "image_progress.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

namespace filterhost {

namespace {
constexpr size_t kNameWidth = 50;
constexpr std::chrono::milliseconds kRedraw{500};
}  // namespace

// A long name keeps its tail: 60 characters become "..." plus the last 47, 50 in all.
ImageProgress::ImageProgress(std::string name, int fd, std::chrono::milliseconds delay)
    : name_(name.size() > kNameWidth ? "..." + name.substr(name.size() - (kNameWidth - 3))
                                     : std::move(name)),
      fd_(fd),
      start_(std::chrono::steady_clock::now()),
      delay_(delay),
      shown_(delay.count() <= 0) {
    try {
        ticker_ = std::thread(&ImageProgress::Run, this);
    } catch (const std::system_error&) {
        // No thread: the line is drawn only when a stage begins.
    }
}

// Run loops until finished_ is set, so joining before Finish would never return.
ImageProgress::~ImageProgress() {
    Finish();
    if (ticker_.joinable()) ticker_.join();
}

// Stores the pointer, not a copy: `what` must stay valid for as long as the ticker may draw it.
void ImageProgress::Stage(const char* what) {
    std::lock_guard<std::mutex> lock(mutex_);
    stage_ = what;
    if (!shown_ && std::chrono::steady_clock::now() - start_ >= delay_) shown_ = true;
    if (shown_ && !finished_) DrawLocked();
}

void ImageProgress::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    finished_ = true;
    if (drawn_) {
        const char clear[] = "\r\033[K";
        if (write(fd_, clear, sizeof clear - 1) < 0) {
            // Nothing to do: the terminal went away.
        }
    }
    changed_.notify_all();
}

void ImageProgress::Run() {
    // Terminating signals go to the thread that writes the image: this one
    // is joined while that thread holds them off to report its file.
    sigset_t terminating;
    sigemptyset(&terminating);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&terminating, signal);
    pthread_sigmask(SIG_BLOCK, &terminating, nullptr);
    std::unique_lock<std::mutex> lock(mutex_);
    // Finishing within the delay makes this wait return true, and the loop below is skipped
    // without a draw.
    if (!changed_.wait_for(lock, delay_, [this] { return finished_; })) shown_ = true;
    while (!finished_) {
        DrawLocked();
        changed_.wait_for(lock, kRedraw, [this] { return finished_; });
    }
}

// The caller holds mutex_.
void ImageProgress::DrawLocked() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
            .count();
    char line[160];
    const int length = std::snprintf(line, sizeof line, "\r\033[K%s: %s, %lld s", name_.c_str(),
                                     stage_, static_cast<long long>(seconds));
    // snprintf returns the untruncated length, so a longer line is cut to the 159 characters the
    // buffer holds.
    if (length > 0 && write(fd_, line,
                            static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length)
                                                                      : sizeof line - 1) >= 0)
        drawn_ = true;
}

}  // namespace filterhost
