// Process on large images runs on threads a host never notices: concurrent
// calls share the CPUs the process may use instead of each taking them all,
// every result equals the reference kernel's, and a forked child can call
// Process. Run under ThreadSanitizer by the tsan preset.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "loaded_module.h"
#include "test_image.h"
#include "transform_dispatch.h"

namespace {

// Threads alive in this process now.
int ThreadsAlive() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// This thread, and the threads it starts, on at most `cpus` of the CPUs it
// may use.
class OnFewCpus {
public:
    explicit OnFewCpus(int cpus) {
        EXPECT_EQ(sched_getaffinity(0, sizeof previous_, &previous_), 0);
        cpu_set_t few;
        CPU_ZERO(&few);
        int taken = 0;
        for (size_t cpu = 0; cpu < static_cast<size_t>(CPU_SETSIZE) && taken < cpus; ++cpu)
            if (CPU_ISSET(cpu, &previous_)) {
                CPU_SET(cpu, &few);
                ++taken;
            }
        count_ = taken;
        EXPECT_EQ(sched_setaffinity(0, sizeof few, &few), 0);
    }
    ~OnFewCpus() { sched_setaffinity(0, sizeof previous_, &previous_); }
    OnFewCpus(const OnFewCpus&) = delete;
    OnFewCpus& operator=(const OnFewCpus&) = delete;
    int count() const { return count_; }

private:
    cpu_set_t previous_;
    int count_ = 0;
};

struct Job {
    std::string record;
    TestImage source;
    TestImage expected;
};

// Large enough for threads on every kernel (eight where a thread takes
// 2^18 pixels, two where it takes 2^20); the reference kernel gives the bytes.
Job MakeJob(int32_t brightness, int32_t contrast, uint32_t seed) {
    Job job{"KOVR BRIGHTNESS" + std::to_string(brightness) + " CONTRAST" +
                std::to_string(contrast) + ";",
            TestImage(1700, 1300), TestImage(1700, 1300)};
    job.source.FillRandom(seed);
    bc::ImageGeometry g;
    EXPECT_TRUE(bc::MakeImageGeometry(1700, 1300, &g));
    EXPECT_TRUE(bc::RunKernel(bc::KernelId::kReference, g, job.source.data(), job.expected.data(),
                              brightness, contrast));
    return job;
}

bool Matches(BasicImageFilter& filter, const Job& job) {
    if (filter.SetSettings(job.record.c_str()) != nullptr) return false;
    TestImage out(job.source.width(), job.source.height());
    return filter.Process(out.width(), out.height(), job.source.data(), out.data(), 0) == 1 &&
           out.bytes() == job.expected.bytes();
}

// Eight host threads, each with its own instance, all processing at once on
// four CPUs: each call would take up to eight threads if it were alone, yet
// the process never holds more than the host's own threads plus what the
// four CPUs leave over.
TEST(ProcessThreads, ConcurrentCallsShareTheCpus) {
    const host::FilterModule module = LoadModuleOrDie(BC_MODULE_PATH);
    const std::vector<Job> jobs = {MakeJob(-3, 40, 1), MakeJob(12, -70, 2), MakeJob(0, 250, 3)};
    const OnFewCpus pinned(4);
    constexpr int kHosts = 8;
    // A sanitizer's runtime starts a helper thread with the first thread
    // created; let it, so that it counts as idle.
    std::thread([] {}).join();
    const int idle = ThreadsAlive();  // this one and whatever the runtime keeps
    std::vector<host::FilterInstance> instances;
    for (int i = 0; i < kHosts; ++i) instances.push_back(CreateOrDie(module));

    std::atomic<int> wrong{0}, running{kHosts}, most{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < kHosts; ++t)
        hosts.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round)
                if (!Matches(*instances[static_cast<size_t>(t)].get(),
                             jobs[static_cast<size_t>(t + round) % jobs.size()]))
                    ++wrong;
            --running;
        });
    while (running.load() > 0) {
        const int alive = ThreadsAlive();
        if (alive > most.load()) most = alive;
        std::this_thread::yield();
    }
    for (std::thread& host : hosts) host.join();
    EXPECT_EQ(wrong.load(), 0);
    // The hosts plus at most (CPUs - 1) workers while a single call runs alone.
    EXPECT_LE(most.load(), idle + kHosts + pinned.count() - 1);
}

// No thread or pool survives a call: a child forked after threaded calls
// (and between them) processes on threads of its own.
TEST(ProcessThreads, ForkedChildProcesses) {
    const host::FilterModule module = LoadModuleOrDie(BC_MODULE_PATH);
    const Job job = MakeJob(-3, 40, 7);
    host::FilterInstance filter = CreateOrDie(module);
    ASSERT_TRUE(Matches(*filter.get(), job));
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const bool ok = Matches(*filter.get(), job) && Matches(*CreateOrDie(module).get(), job);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(Matches(*filter.get(), job));
}

}  // namespace
