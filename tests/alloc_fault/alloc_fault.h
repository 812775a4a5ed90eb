// Allocation-failure injection for tests: make the Nth heap allocation fail,
// once or from then on, and count the blocks still live afterwards.
//
// Linking the `alloc_fault` library into an executable replaces malloc,
// calloc, realloc, free and the aligned allocators of the whole process,
// modules loaded with dlopen included (the executable's definitions come
// first in symbol lookup). Outside an armed window they only pass calls on
// to the C library. Not for sanitizer builds, whose runtimes own malloc.
//
// Typical use, the out-of-memory loop:
//
//   alloc_fault::LoopResult r = alloc_fault::RunLoop(alloc_fault::Mode::kFailOnce, [&] {
//       ... the scenario; check every documented result, reporting failures
//       inside an alloc_fault::Suspend scope ...
//   });
//   EXPECT_EQ(r.leakingRuns, 0u);
#ifndef ALLOC_FAULT_H
#define ALLOC_FAULT_H

#include <stdint.h>

namespace alloc_fault {

enum class Mode {
    kFailOnce,        // only allocation N fails; later ones succeed
    kFailFromThenOn,  // allocation N and every later one fail
};

struct Counts {
    uint64_t allocations;  // allocation calls while armed, failed ones included
    uint64_t failures;     // how many of them were made to fail
    uint64_t liveBlocks;   // blocks allocated while armed and not freed by Disarm
    bool overflow;         // more live blocks than the tracker holds; liveBlocks is a lower bound
};

// Opens a window: allocations are counted from 1, and allocation `failAt`
// fails (returns null); with kFailFromThenOn every later one fails too.
// failAt 0 fails none, for a dry run that only counts.
void Arm(uint64_t failAt, Mode mode);

// Closes the window and reports it. Blocks still live stay allocated; they
// are the scenario's leaks.
Counts Disarm();

// While one exists on a thread, that thread's allocations are neither
// counted nor failed: for test bookkeeping (assertion messages, strings)
// inside an armed window.
class Suspend {
public:
    Suspend();
    ~Suspend();
    Suspend(const Suspend&) = delete;
    Suspend& operator=(const Suspend&) = delete;
};

struct LoopResult {
    uint64_t runs;                 // scenario runs, the last one without an injected failure
    uint64_t failedPoints;         // runs in which an allocation was made to fail
    uint64_t leakingRuns;          // runs that left blocks live
    uint64_t firstLeakAt;          // N of the first leaking run, 0 if none
    uint64_t cleanRunAllocations;  // allocations of the last, undisturbed run
};

// SQLite's loop: runs `scenario` with allocation N failing, for
// N = 1, 2, ... until a run completes without reaching allocation N, and
// checks each run for leaks. `maxRuns` bounds a scenario that never settles.
template <typename Scenario>
LoopResult RunLoop(Mode mode, Scenario&& scenario, uint64_t maxRuns = 100000) {
    LoopResult result = {};
    for (uint64_t n = 1; n <= maxRuns; ++n) {
        Arm(n, mode);
        scenario();
        const Counts counts = Disarm();
        ++result.runs;
        if (counts.liveBlocks != 0 || counts.overflow) {
            ++result.leakingRuns;
            if (result.firstLeakAt == 0) result.firstLeakAt = n;
        }
        if (counts.failures == 0) {
            result.cleanRunAllocations = counts.allocations;
            break;
        }
        ++result.failedPoints;
    }
    return result;
}

}  // namespace alloc_fault

#endif
