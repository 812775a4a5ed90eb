// Progress of a batch on standard error: a bar redrawn in place when that
// is a terminal, one plain line per file otherwise.
#ifndef FILTERHOST_BATCH_PROGRESS_H
#define FILTERHOST_BATCH_PROGRESS_H

#include <cstddef>
#include <string>

namespace filterhost {

class BatchProgress {
public:
    // `enabled` false: prints nothing at all (a single file).
    BatchProgress(size_t total, bool enabled);

    void Start(size_t index, const std::string& name);  // index counts from 0
    // Call before printing any other line to standard error, and Redraw after.
    void Clear();
    void Redraw();
    void Finish();  // the bar at 100 %, then a newline

private:
    void Draw();

    size_t total_;
    size_t index_ = 0;
    std::string name_;
    bool enabled_;
    bool terminal_;
    bool drawn_ = false;
};

}  // namespace filterhost

#endif
