#include "thread_budget.h"

#include <sched.h>
#include <unistd.h>

#include "worker_team.h"

namespace bc {

namespace {

// Threads inside Process calls of this module right now, callers included.
// The one piece of process-wide state the module has: a counter, no thread
// and no lock, so unloading and fork need nothing from it (a child forked
// during another thread's call merely starts with that call's share taken).
size_t threadsInUse = 0;

}  // namespace

size_t AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<size_t>(count);
    }
    // More CPUs than a cpu_set_t holds, or no answer: those online.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<size_t>(online) : 1;
}

size_t ThreadsWorthStarting(size_t pixelCount, size_t cpus, size_t pixelsPerThread) {
    size_t threads = pixelsPerThread > 0 ? pixelCount / pixelsPerThread : cpus;
    if (threads > cpus) threads = cpus;
    if (threads > kMaxTeamThreads) threads = kMaxTeamThreads;
    return threads > 0 ? threads : 1;
}

ThreadLease::ThreadLease(size_t wanted, size_t cpus) : extra_(0), counted_(wanted > 1) {
    // A call that wants one thread uses only its own and takes no share.
    if (!counted_) return;
    size_t inUse = __atomic_add_fetch(&threadsInUse, 1, __ATOMIC_RELAXED);
    const size_t want = wanted > 1 ? wanted - 1 : 0;
    while (want > 0 && inUse < cpus) {
        const size_t grant = cpus - inUse < want ? cpus - inUse : want;
        if (__atomic_compare_exchange_n(&threadsInUse, &inUse, inUse + grant, false,
                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            extra_ = grant;
            break;
        }
    }
}

ThreadLease::~ThreadLease() {
    if (counted_) __atomic_sub_fetch(&threadsInUse, 1 + extra_, __ATOMIC_RELAXED);
}

}  // namespace bc
