// How many threads one Process call uses: no more than the CPUs this
// process may run on, shared among the calls running at the same moment,
// and one for images too small to repay starting threads.
#ifndef BC_THREAD_BUDGET_H
#define BC_THREAD_BUDGET_H

#include <stddef.h>

namespace bc {

// The CPUs in this process's affinity mask (at least 1).
size_t AllowedCpus();

// The threads an image of `pixelCount` pixels is worth on `cpus` CPUs, for
// a kernel whose threads must take `pixelsPerThread` pixels each to repay
// starting them (below that, starting and joining costs more than it saves).
size_t ThreadsWorthStarting(size_t pixelCount, size_t cpus, size_t pixelsPerThread);

// A share of the process-wide budget of `cpus` threads, held for one call.
// The calling thread always counts as one; more are granted while threads
// in use by all calls stay within `cpus`. A host running one call per CPU
// thus gets no extra threads at all. A call that wants only its own
// thread takes no share and is not counted.
class ThreadLease {
public:
    ThreadLease(size_t wanted, size_t cpus);
    ~ThreadLease();
    ThreadLease(const ThreadLease&) = delete;
    ThreadLease& operator=(const ThreadLease&) = delete;

    size_t threads() const { return 1 + extra_; }

private:
    size_t extra_;
    bool counted_;
};

}  // namespace bc

#endif
