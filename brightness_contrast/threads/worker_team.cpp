#include "worker_team.h"

#include <signal.h>

namespace bc {

namespace {

// Workers in the subtree of `slot` (slot i starts 2i + 1 and 2i + 2) among
// `workers`.
size_t SubtreeSize(size_t slot, size_t workers) {
    size_t size = 0;
    for (size_t first = slot, last = slot; first < workers;
         first = 2 * first + 1, last = 2 * last + 2)
        size += (last < workers ? last : workers - 1) - first + 1;
    return size;
}

}  // namespace

WorkerTeam::WorkerTeam(size_t threads, CreateThreadFunction create) : create_(create) {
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
    planned_ = threads - 1;
    unresolved_ = planned_;
    for (size_t i = 0; i < planned_; ++i) slots_[i] = Slot{this, i};
    // The tasks need little stack; a small one keeps the address space a
    // call maps small. Where the size is refused the default stands.
    haveAttributes_ = pthread_attr_init(&attributes_) == 0;
    if (haveAttributes_) pthread_attr_setstacksize(&attributes_, 256 * 1024);

    // A new thread starts with its creator's mask: block everything around
    // the creation so that no signal can land on a worker, even at its
    // start; the workers hand the same mask down.
    sigset_t all, previous;
    sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &previous) != 0) {
        pthread_mutex_lock(&mutex_);
        Resolve(planned_, false);
        pthread_mutex_unlock(&mutex_);
        return;
    }
    StartSlot(0);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

WorkerTeam::~WorkerTeam() {
    if (!ready_) return;
    pthread_mutex_lock(&mutex_);
    stopping_ = true;
    pthread_cond_broadcast(&wake_);
    while (unresolved_ > 0) pthread_cond_wait(&finished_, &mutex_);
    pthread_mutex_unlock(&mutex_);
    for (size_t i = 0; i < planned_; ++i)
        if (started_[i]) pthread_join(threads_[i], nullptr);
    if (haveAttributes_) pthread_attr_destroy(&attributes_);
    pthread_cond_destroy(&finished_);
    pthread_cond_destroy(&wake_);
    pthread_mutex_destroy(&mutex_);
}

void WorkerTeam::Resolve(size_t slots, bool started) {
    unresolved_ -= slots;
    if (started) ++startedCount_;
    if (unresolved_ == 0) pthread_cond_broadcast(&finished_);
}

// Every planned worker is started, even when the work ends first: the
// threads a call runs on then do not depend on timing (nor, say, how many
// thread stacks the C library has cached for the next call).
void WorkerTeam::StartSlot(size_t slot) {
    if (slot >= planned_) return;
    const bool started = create_(&threads_[slot], haveAttributes_ ? &attributes_ : nullptr,
                                 WorkerMain, &slots_[slot]) == 0;
    pthread_mutex_lock(&mutex_);
    started_[slot] = started;
    // A worker not started starts none of its subtree.
    Resolve(started ? 1 : SubtreeSize(slot, planned_), started);
    pthread_mutex_unlock(&mutex_);
}

size_t WorkerTeam::Started() {
    if (!ready_) return 1;
    pthread_mutex_lock(&mutex_);
    while (unresolved_ > 0) pthread_cond_wait(&finished_, &mutex_);
    const size_t members = 1 + startedCount_;
    pthread_mutex_unlock(&mutex_);
    return members;
}

void WorkerTeam::TakeTasks(uint32_t generation, Task task, void* context, size_t count) {
    uint64_t next = __atomic_load_n(&next_, __ATOMIC_RELAXED);
    for (;;) {
        if (static_cast<uint32_t>(next >> 32) != generation || static_cast<uint32_t>(next) >= count)
            return;
        if (!__atomic_compare_exchange_n(&next_, &next, next + 1, true, __ATOMIC_RELAXED,
                                         __ATOMIC_RELAXED))
            continue;  // `next` now holds the current value
        task(context, static_cast<uint32_t>(next));
        // Release: the task's writes are seen by whoever sees the count.
        if (__atomic_add_fetch(&done_, 1, __ATOMIC_RELEASE) == count) {
            pthread_mutex_lock(&mutex_);
            pthread_cond_broadcast(&finished_);
            pthread_mutex_unlock(&mutex_);
        }
        next = __atomic_load_n(&next_, __ATOMIC_RELAXED);
    }
}

// A worker starts its part of the tree, then takes tasks of each job in
// turn, the one running when it arrives included.
void* WorkerTeam::WorkerMain(void* opaque) {
    const Slot& slot = *static_cast<const Slot*>(opaque);
    WorkerTeam* team = slot.team;
    team->StartSlot(2 * slot.index + 1);
    team->StartSlot(2 * slot.index + 2);
    uint32_t seen = 0;
    pthread_mutex_lock(&team->mutex_);
    for (;;) {
        while (team->generation_ == seen && !team->stopping_)
            pthread_cond_wait(&team->wake_, &team->mutex_);
        if (team->stopping_) break;
        seen = team->generation_;
        const Task task = team->task_;
        void* const context = team->context_;
        const size_t count = team->count_;
        pthread_mutex_unlock(&team->mutex_);
        team->TakeTasks(seen, task, context, count);
        pthread_mutex_lock(&team->mutex_);
    }
    pthread_mutex_unlock(&team->mutex_);
    return nullptr;
}

void WorkerTeam::Run(size_t count, Task task, void* context) {
    // Task indices travel in 32 bits; no job of this module comes near.
    if (planned_ == 0 || count == 0 || count > UINT32_MAX) {
        for (size_t i = 0; i < count; ++i) task(context, i);
        return;
    }
    pthread_mutex_lock(&mutex_);
    const uint32_t generation = ++generation_;
    task_ = task;
    context_ = context;
    count_ = count;
    __atomic_store_n(&done_, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&next_, static_cast<uint64_t>(generation) << 32, __ATOMIC_RELAXED);
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&mutex_);

    TakeTasks(generation, task, context, count);

    pthread_mutex_lock(&mutex_);
    while (__atomic_load_n(&done_, __ATOMIC_ACQUIRE) != count)
        pthread_cond_wait(&finished_, &mutex_);
    pthread_mutex_unlock(&mutex_);
}

}  // namespace bc
