/*
 * Start stores the current file, then draws the bar or prints a plain line; Draw repaints one
 * terminal row from the stored index and name. Clear erases that row so other text can be printed,
 * with drawn_ telling whether there is one.
 */
#include "batch_progress.h"

#include <unistd.h>

#include <cstdio>

namespace filterhost {

namespace {
constexpr size_t kBarWidth = 30;
constexpr size_t kNameWidth = 36;
}  // namespace

BatchProgress::BatchProgress(size_t total, bool enabled)
    : total_(total), enabled_(enabled), terminal_(isatty(STDERR_FILENO) == 1) {}

void BatchProgress::Start(size_t index, const std::string& name) {
    if (!enabled_) return;
    index_ = index;
    name_ = name;
    if (terminal_) {
        Draw();
    } else {
        std::fprintf(stderr, "[%zu/%zu] %s\n", index + 1, total_, name.c_str());
    }
}

void BatchProgress::Draw() {
    // index_ is the number of files already done: the fourth of 10 has index_ 3 and gets 30 * 3 /
    // 10 = 9 marks. A total of 0 gives a full bar instead of a division by zero.
    const size_t filled = total_ == 0 ? kBarWidth : kBarWidth * index_ / total_;
    std::string bar(filled, '#');
    bar.resize(kBarWidth, '.');
    std::string name = name_;
    if (name.size() > kNameWidth) name = "..." + name.substr(name.size() - (kNameWidth - 3));
    std::fprintf(stderr, "\r\033[K[%s] %zu/%zu %s", bar.c_str(), index_, total_, name.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void BatchProgress::Clear() {
    if (!enabled_ || !terminal_ || !drawn_) return;
    std::fputs("\r\033[K", stderr);
    drawn_ = false;
}

void BatchProgress::Redraw() {
    if (enabled_ && terminal_) Draw();
}

void BatchProgress::Finish() {
    if (!enabled_ || !terminal_) return;
    index_ = total_;
    name_.clear();
    Draw();
    std::fputc('\n', stderr);
    drawn_ = false;
}

}  // namespace filterhost
