// The standard-output lines of a batch run on several threads, which are
// printed in input order: an image that is done waits for every earlier one
// before its line goes out. A signal that ends the batch prints the lines
// still waiting (in input order) before the tool dies, so no file written
// goes unreported.
#ifndef FILTERHOST_HELD_LINES_H
#define FILTERHOST_HELD_LINES_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace filterhost {

class HeldLines {
public:
    // `count` images; while it lives, a terminating signal prints its lines.
    explicit HeldLines(size_t count);
    ~HeldLines();
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;

    // From the thread that finished image `i`: its line, final ("" for none).
    void Hold(size_t i, std::string line);
    // From the reporting thread, once the line of `i` (and of every image
    // before it) is printed and flushed.
    void Printed(size_t i);

private:
    static void PrintOnSignal();

    const size_t count_;
    std::vector<std::string> lines_;
    std::unique_ptr<std::atomic<bool>[]> held_;
    std::atomic<size_t> printed_{0};  // the lines before this index are out
};

}  // namespace filterhost

#endif
