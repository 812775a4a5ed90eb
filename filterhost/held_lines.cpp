#include "held_lines.h"

#include <unistd.h>

#include "file_io.h"

namespace filterhost {

namespace {

std::atomic<HeldLines*> gActive{nullptr};

}  // namespace

HeldLines::HeldLines(size_t count)
    : count_(count), lines_(count), held_(new std::atomic<bool>[count]) {
    for (size_t i = 0; i < count; ++i) held_[i].store(false);
    gActive.store(this);
    image_io::SetBeforeDyingOnSignal(PrintOnSignal);
}

HeldLines::~HeldLines() {
    image_io::SetBeforeDyingOnSignal(nullptr);
    gActive.store(nullptr);
}

void HeldLines::Hold(size_t i, std::string line) {
    lines_[i] = std::move(line);
    held_[i].store(true, std::memory_order_release);
}

void HeldLines::Printed(size_t i) { printed_.store(i + 1); }

// Runs in a signal handler: atomics and write(2) only. A line the reporting
// thread was printing just then may come out twice; none is lost.
void HeldLines::PrintOnSignal() {
    const HeldLines* lines = gActive.load();
    if (lines == nullptr) return;
    for (size_t i = lines->printed_.load(); i < lines->count_; ++i) {
        if (!lines->held_[i].load(std::memory_order_acquire)) continue;
        const std::string& line = lines->lines_[i];
        for (size_t done = 0; done < line.size();) {
            const ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
}

}  // namespace filterhost
