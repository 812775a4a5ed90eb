// Threads for one call: started when the call needs them, joined before it
// returns, so the module never keeps a thread between calls (unloading is
// always safe, and a forked child starts with none to miss).
//
// The calling thread is the team's first member. Work is a numbered list of
// tasks that members take in turn, so a thread that could not be started
// only means the others take more tasks: the results never depend on how
// many threads ran them.
#ifndef BC_WORKER_TEAM_H
#define BC_WORKER_TEAM_H

#include <pthread.h>
#include <stddef.h>

namespace bc {

// pthread_create's shape; tests pass one that fails.
using CreateThreadFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Enough for every CPU a machine of today offers one process; beyond it
// more threads would only split the memory bandwidth further.
constexpr size_t kMaxTeamThreads = 64;

class WorkerTeam {
public:
    using Task = void (*)(void* context, size_t index);

    // Starts up to `threads` - 1 workers with every signal blocked (signals
    // are the host's: they must reach its own threads). Fewer when the
    // system refuses one.
    explicit WorkerTeam(size_t threads, CreateThreadFunction create = pthread_create);
    ~WorkerTeam();
    WorkerTeam(const WorkerTeam&) = delete;
    WorkerTeam& operator=(const WorkerTeam&) = delete;

    // Members, the caller included.
    size_t size() const { return 1 + workers_; }

    // Runs task(context, i) for every i in [0, count) on the members and
    // returns when all have finished. Everything written before the call is
    // visible to the tasks, and everything they write is visible after it.
    void Run(size_t count, Task task, void* context);

private:
    static void* WorkerMain(void* team);
    void TakeTasks();

    pthread_mutex_t mutex_;
    pthread_cond_t wake_;      // a new job or the end
    pthread_cond_t finished_;  // a worker is done with the job
    pthread_t threads_[kMaxTeamThreads];
    size_t workers_ = 0;
    bool ready_ = false;  // the mutex and conditions exist

    // Guarded by mutex_.
    unsigned long generation_ = 0;
    bool stopping_ = false;
    size_t workersDone_ = 0;
    Task task_ = nullptr;
    void* context_ = nullptr;
    size_t count_ = 0;

    size_t next_ = 0;  // the next task index, taken atomically
};

}  // namespace bc

#endif
