// The per-call threads: every task runs once whatever number of threads
// could be started, workers never see a signal, the kernels give the same
// bytes when thread creation fails, and the process-wide budget shares the
// CPUs among concurrent calls.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <vector>

#include "kernel_params.h"
#include "test_image.h"
#include "thread_budget.h"
#include "worker_team.h"

namespace {

// pthread_create that lets the first `allowed` calls through, then fails.
std::atomic<int> creationsAllowed{0};
int CreateSome(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
               void* argument) {
    if (creationsAllowed.fetch_sub(1) <= 0) return EAGAIN;
    return pthread_create(thread, attributes, start, argument);
}

struct Tally {
    std::vector<std::atomic<int>> runs;
    explicit Tally(size_t n) : runs(n) {}
};

void Count(void* opaque, size_t index) { static_cast<Tally*>(opaque)->runs[index]++; }

TEST(WorkerTeam, EveryTaskRunsOnceWhateverThreadsStart) {
    for (int allowed : {0, 1, 3, 100}) {
        creationsAllowed = allowed;
        bc::WorkerTeam team(8, CreateSome);
        EXPECT_EQ(team.size(), 8u);
        EXPECT_EQ(team.Started(), static_cast<size_t>(allowed < 7 ? allowed + 1 : 8));
        for (size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{64}, size_t{1000}}) {
            Tally tally(count);
            team.Run(count, Count, &tally);
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(tally.runs[i].load(), 1) << allowed << " " << count << " " << i;
        }
    }
}

// Thread creation that counts the calls made on the thread that built the
// team: its caller starts one worker and goes to work while the workers
// start the rest, so the work does not wait for every start.
pthread_t teamCaller;
std::atomic<int> creationCalls{0};
std::atomic<int> callerCreations{0};
int CreateCountingCaller(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                         void* argument) {
    ++creationCalls;
    if (pthread_equal(pthread_self(), teamCaller)) ++callerCreations;
    return pthread_create(thread, attributes, start, argument);
}

TEST(WorkerTeam, TheCallerStartsOneWorkerAndTheWorkersTheRest) {
    teamCaller = pthread_self();
    for (size_t threads : {size_t{2}, size_t{6}, size_t{15}}) {
        creationCalls = 0;
        callerCreations = 0;
        bc::WorkerTeam team(threads, CreateCountingCaller);
        Tally tally(200);
        team.Run(200, Count, &tally);
        for (size_t i = 0; i < 200; ++i) ASSERT_EQ(tally.runs[i].load(), 1) << i;
        EXPECT_EQ(team.Started(), threads);
        EXPECT_EQ(creationCalls.load(), static_cast<int>(threads) - 1);
        EXPECT_EQ(callerCreations.load(), 1) << threads;
    }
}

// As many tasks as members, each waiting for all the others: every member
// takes exactly one, so the workers' masks are all seen.
struct MaskCheck {
    pthread_barrier_t barrier;
    pthread_t caller;
    std::atomic<int> workersSeen{0};
    std::atomic<int> workersUnblocked{0};
};

void RecordMask(void* opaque, size_t) {
    MaskCheck& check = *static_cast<MaskCheck*>(opaque);
    pthread_barrier_wait(&check.barrier);
    if (pthread_equal(pthread_self(), check.caller)) return;
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    ++check.workersSeen;
    for (int signal : {SIGINT, SIGTERM, SIGUSR1, SIGCHLD, SIGALRM})
        if (!sigismember(&mask, signal)) ++check.workersUnblocked;
}

TEST(WorkerTeam, WorkersBlockEverySignalAndTheCallerKeepsItsMask) {
    sigset_t before, after;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    bc::WorkerTeam team(4);
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    for (int signal : {SIGINT, SIGTERM, SIGUSR1})
        EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal));
    const size_t members = team.Started();
    ASSERT_GT(members, 1u);
    MaskCheck check;
    check.caller = pthread_self();
    pthread_barrier_init(&check.barrier, nullptr, static_cast<unsigned>(members));
    team.Run(members, RecordMask, &check);
    pthread_barrier_destroy(&check.barrier);
    EXPECT_EQ(check.workersSeen.load(), static_cast<int>(members) - 1);
    EXPECT_EQ(check.workersUnblocked.load(), 0);
}

class KernelThreads : public KernelTest {};

// Thread creation failing at once, after one and after a few: the same
// bytes as one thread, on an image whose sum rounds.
TEST_P(KernelThreads, FailedThreadCreationGivesTheSameImage) {
    TestImage source(1000, 700);
    source.FillRandom(3);
    const bc::ImageGeometry g = GeometryOf(1000, 700);
    for (int32_t contrast : {40, 0}) {
        TestImage expected(1000, 700);
        ASSERT_TRUE(bc::RunKernel(GetParam(), g, source.data(), expected.data(), -3, contrast));
        for (int allowed : {0, 1, 4}) {
            creationsAllowed = allowed;
            TestImage out(1000, 700);
            ASSERT_TRUE(bc::RunKernel(GetParam(), g, source.data(), out.data(), -3, contrast,
                                      nullptr, 7, CreateSome));
            EXPECT_EQ(out.bytes(), expected.bytes()) << allowed << " " << contrast;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelThreads, ::testing::ValuesIn(FastKernels()),
                         KernelTestName);

TEST(ThreadLease, SharesTheCpusAmongConcurrentCalls) {
    {
        const bc::ThreadLease first(4, 4);
        EXPECT_EQ(first.threads(), 4u);
        const bc::ThreadLease second(4, 4);  // every CPU taken: its own thread only
        EXPECT_EQ(second.threads(), 1u);
        const bc::ThreadLease small(1, 4);
        EXPECT_EQ(small.threads(), 1u);
    }
    // Everything given back.
    const bc::ThreadLease a(3, 4);
    EXPECT_EQ(a.threads(), 3u);
    const bc::ThreadLease b(8, 4);  // one CPU left: the caller's own
    EXPECT_EQ(b.threads(), 1u);
}

TEST(ThreadLease, ThreadsWorthStartingFollowSizeAndCpus) {
    const size_t perThread = size_t{1} << 18;
    EXPECT_EQ(bc::ThreadsWorthStarting(640 * 480, 16, perThread), 1u);
    EXPECT_EQ(bc::ThreadsWorthStarting(1920 * 1080, 16, perThread), 7u);
    EXPECT_EQ(bc::ThreadsWorthStarting(1920 * 1080, 16, perThread * 4), 1u);
    EXPECT_EQ(bc::ThreadsWorthStarting(6000 * 4000, 16, perThread), 16u);
    EXPECT_EQ(bc::ThreadsWorthStarting(6000 * 4000, 1, perThread), 1u);
    EXPECT_EQ(bc::ThreadsWorthStarting(size_t{1} << 40, 1000, perThread), bc::kMaxTeamThreads);
    // A faster kernel's threads take more pixels each.
    for (size_t i = 0; i + 1 < bc::kKernelCount; ++i) {
        if (bc::kKernelRegistry[i].passes == nullptr) continue;
        EXPECT_GE(bc::kKernelRegistry[i].pixelsPerThread,
                  bc::kKernelRegistry[i + 1].pixelsPerThread)
            << bc::kKernelRegistry[i].name;
    }
    EXPECT_GE(bc::AllowedCpus(), 1u);
}

}  // namespace
