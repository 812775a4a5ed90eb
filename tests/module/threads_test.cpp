// Instances share nothing: many alive at once, each used by one thread at a
// time, give exactly the results they give on a single thread. Run under
// ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "loaded_module.h"
#include "settings_record.h"
#include "test_image.h"

namespace {

constexpr int kThreads = 8;
constexpr int kInstancesPerThread = 4;
constexpr int kJobs = 12;
constexpr int kRounds = 100;

struct Job {
    std::string settings;
    TestImage source;
    TestImage expected;
    std::string expectedRecord;
};

const host::FilterModule& Module() {
    static const host::FilterModule module = LoadModuleOrDie(BC_MODULE_PATH);
    return module;
}

// Job j on one instance: restore its settings, process its image, save.
bool RunJob(BasicImageFilter& filter, const Job& job) {
    if (filter.SetSettings(job.settings.c_str()) != nullptr) return false;
    TestImage out(job.source.width(), job.source.height(), 0x77);
    if (filter.Process(out.width(), out.height(), job.source.data(), out.data(), 0) != 1)
        return false;
    const char* record = filter.GetSettings();
    return record != nullptr && job.expectedRecord == record && out.bytes() == job.expected.bytes();
}

TEST(Threads, ConcurrentInstancesMatchSingleThreadedResults) {
    // Single-threaded results first.
    std::vector<Job> jobs;
    for (int j = 0; j < kJobs; ++j) {
        const int32_t brightness = j * 7 - 40, contrast = j * 23 - 100;
        TestImage source(9 + j, 4 + j % 3);
        source.FillRandom(static_cast<uint32_t>(1000 + j));
        TestImage expected(source.width(), source.height(), 0x77);
        host::FilterInstance filter = CreateOrDie(Module());
        const std::string settings = BrightnessContrastRecord(brightness, contrast);
        ASSERT_EQ(filter->SetSettings(settings.c_str()), nullptr);
        ASSERT_EQ(
            filter->Process(source.width(), source.height(), source.data(), expected.data(), 0), 1);
        jobs.push_back(Job{settings, source, expected, filter->GetSettings()});
    }

    // Every instance alive at once; thread t owns instances t*k .. t*k+k-1.
    std::vector<host::FilterInstance> instances;
    for (int i = 0; i < kThreads * kInstancesPerThread; ++i)
        instances.push_back(CreateOrDie(Module()));

    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                for (int k = 0; k < kInstancesPerThread; ++k) {
                    BasicImageFilter& filter =
                        *instances[static_cast<size_t>(t * kInstancesPerThread + k)].get();
                    const Job& job = jobs[static_cast<size_t>((t + round + k) % kJobs)];
                    if (!RunJob(filter, job)) ++wrong;
                }
                // Creation and destruction race with the other threads' work.
                std::string error;
                host::FilterInstance temporary = Module().CreateInstance(error);
                if (!temporary ||
                    !RunJob(*temporary.get(), jobs[static_cast<size_t>(round % kJobs)]))
                    ++wrong;
            }
        });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
