// Threads for one call: started when the call needs them, joined before it
// returns, so the module never keeps a thread between calls (unloading is
// always safe, and a forked child starts with none to miss).
//
// The calling thread is the team's first member. Work is a numbered list of
// tasks that members take in turn, so a thread that could not be started,
// or starts late, only means the others take more tasks: the results never
// depend on how many threads ran them.
//
// Starting a thread costs tens of microseconds, so the caller starts only
// the first worker and goes to work; each worker starts up to two more (a
// binary tree, the caller's mask of blocked signals handed down) before
// joining in, taking tasks of whatever job is running when it arrives.
#ifndef BC_WORKER_TEAM_H
#define BC_WORKER_TEAM_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

namespace bc {

// pthread_create's shape; tests pass one that fails.
using CreateThreadFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Enough for every CPU a machine of today offers one process; beyond it
// more threads would only split the memory bandwidth further.
constexpr size_t kMaxTeamThreads = 64;

class WorkerTeam {
public:
    using Task = void (*)(void* context, size_t index);

    // Plans up to `threads` members and starts the first worker with every
    // signal blocked (signals are the host's: they must reach its own
    // threads); the rest start from the workers. Fewer when the system
    // refuses one (then none below it in the tree starts either).
    explicit WorkerTeam(size_t threads, CreateThreadFunction create = pthread_create);
    // Waits for the starts still to come, and joins every worker started.
    ~WorkerTeam();
    WorkerTeam(const WorkerTeam&) = delete;
    WorkerTeam& operator=(const WorkerTeam&) = delete;

    // Members planned, the caller included: what the work is split for.
    size_t size() const { return 1 + planned_; }

    // Members started, once every start has been tried (waits for that).
    size_t Started();

    // Runs task(context, i) for every i in [0, count) on the members and
    // returns when all have finished. Everything written before the call is
    // visible to the tasks, and everything they write is visible after it.
    void Run(size_t count, Task task, void* context);

private:
    struct Slot {
        WorkerTeam* team;
        size_t index;
    };
    static void* WorkerMain(void* slot);
    // Starts worker `slot`, or gives up it and the workers below it.
    void StartSlot(size_t slot);
    // Marks `slots` workers as started or given up (under the mutex).
    void Resolve(size_t slots, bool started);
    void TakeTasks(uint32_t generation, Task task, void* context, size_t count);

    CreateThreadFunction create_;
    size_t planned_ = 0;  // workers, the caller not counted
    bool ready_ = false;  // the mutex, conditions and attributes exist
    bool haveAttributes_ = false;
    pthread_attr_t attributes_;
    pthread_mutex_t mutex_;
    pthread_cond_t wake_;      // a new job or the end
    pthread_cond_t finished_;  // the last task of a job is done, or every start tried
    pthread_t threads_[kMaxTeamThreads];
    bool started_[kMaxTeamThreads] = {};
    Slot slots_[kMaxTeamThreads];

    // Guarded by mutex_.
    size_t unresolved_ = 0;  // workers neither started nor given up yet
    size_t startedCount_ = 0;
    bool stopping_ = false;
    uint32_t generation_ = 0;
    Task task_ = nullptr;
    void* context_ = nullptr;
    size_t count_ = 0;

    // The job's generation (high 32 bits) and next task index (low 32),
    // taken atomically: a worker still holding an earlier job cannot take a
    // task of the next one.
    uint64_t next_ = 0;
    size_t done_ = 0;  // tasks of the current job finished, atomically
};

}  // namespace bc

#endif
