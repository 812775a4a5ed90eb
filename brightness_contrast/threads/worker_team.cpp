#include "worker_team.h"

#include <signal.h>

namespace bc {

WorkerTeam::WorkerTeam(size_t threads, CreateThreadFunction create) {
    if (threads > kMaxTeamThreads) threads = kMaxTeamThreads;
    if (threads <= 1) return;
    if (pthread_mutex_init(&mutex_, nullptr) != 0) return;
    if (pthread_cond_init(&wake_, nullptr) != 0) {
        pthread_mutex_destroy(&mutex_);
        return;
    }
    if (pthread_cond_init(&finished_, nullptr) != 0) {
        pthread_cond_destroy(&wake_);
        pthread_mutex_destroy(&mutex_);
        return;
    }
    ready_ = true;

    // A new thread starts with its creator's mask: block everything around
    // the creation so that no signal can land on a worker, even at its start.
    sigset_t all, previous;
    sigfillset(&all);
    const bool masked = pthread_sigmask(SIG_SETMASK, &all, &previous) == 0;
    if (masked) {
        pthread_attr_t attributes;
        const bool haveAttributes = pthread_attr_init(&attributes) == 0;
        // The tasks need little stack; a small one keeps the address space
        // a call maps small. Where the size is refused the default stands.
        if (haveAttributes) pthread_attr_setstacksize(&attributes, 256 * 1024);
        while (workers_ + 1 < threads &&
               create(&threads_[workers_], haveAttributes ? &attributes : nullptr, WorkerMain,
                      this) == 0)
            ++workers_;
        if (haveAttributes) pthread_attr_destroy(&attributes);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
}

WorkerTeam::~WorkerTeam() {
    if (!ready_) return;
    pthread_mutex_lock(&mutex_);
    stopping_ = true;
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&mutex_);
    for (size_t i = 0; i < workers_; ++i) pthread_join(threads_[i], nullptr);
    pthread_cond_destroy(&finished_);
    pthread_cond_destroy(&wake_);
    pthread_mutex_destroy(&mutex_);
}

void WorkerTeam::TakeTasks() {
    for (;;) {
        const size_t index = __atomic_fetch_add(&next_, 1, __ATOMIC_RELAXED);
        if (index >= count_) return;
        task_(context_, index);
    }
}

// A worker waits for each job in turn and reports once per job, even when
// the others took every task: so no job starts before every worker has left
// the previous one, and a task index always belongs to the current job.
void* WorkerTeam::WorkerMain(void* opaque) {
    WorkerTeam* team = static_cast<WorkerTeam*>(opaque);
    unsigned long seen = 0;
    pthread_mutex_lock(&team->mutex_);
    for (;;) {
        while (team->generation_ == seen && !team->stopping_)
            pthread_cond_wait(&team->wake_, &team->mutex_);
        if (team->stopping_) break;
        seen = team->generation_;
        pthread_mutex_unlock(&team->mutex_);
        team->TakeTasks();
        pthread_mutex_lock(&team->mutex_);
        if (++team->workersDone_ == team->workers_) pthread_cond_signal(&team->finished_);
    }
    pthread_mutex_unlock(&team->mutex_);
    return nullptr;
}

void WorkerTeam::Run(size_t count, Task task, void* context) {
    if (workers_ == 0) {
        for (size_t i = 0; i < count; ++i) task(context, i);
        return;
    }
    pthread_mutex_lock(&mutex_);
    task_ = task;
    context_ = context;
    count_ = count;
    __atomic_store_n(&next_, 0, __ATOMIC_RELAXED);
    workersDone_ = 0;
    ++generation_;
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&mutex_);

    TakeTasks();

    pthread_mutex_lock(&mutex_);
    while (workersDone_ != workers_) pthread_cond_wait(&finished_, &mutex_);
    pthread_mutex_unlock(&mutex_);
}

}  // namespace bc
