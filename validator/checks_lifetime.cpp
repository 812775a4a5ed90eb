// Checks of many objects at once, objects on several threads, and
// destruction releasing what the objects took.
#include <malloc.h>

#include <atomic>
#include <thread>

#include "check_support.h"

namespace filterhost {

namespace {

// One row holds 3 * 37 = 111 pixel bytes. ProcessInto relies on these sizes, so its source must be
// an image made with them.
constexpr int32_t kWidth = 37, kHeight = 9;

// Defined when the tool runs under a sanitizer, whose allocator mallinfo2
// does not see.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

size_t HeapInUse() {
    // A weak symbol that nothing defines has a null address, so this test must come before the
    // call.
    if (__sanitizer_get_current_allocated_bytes != nullptr)
        return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

// Processes the shared test image into a fresh buffer.
bool ProcessInto(ImageFilter& filter, const std::vector<uint8_t>& source,
                 std::vector<uint8_t>& out) {
    // Clearing the buffer keeps pixels of an earlier call from passing as the result of this one.
    // It has the size of the source, slack included.
    out.assign(source.size(), 0);
    return filter.Process(kWidth, kHeight, source.data(), out.data(), 0) != 0;
}

// Keeps 64 instances alive, destroys those with odd numbers and requires the 32 left to give the
// image that instance 0 gave before the destruction.
CheckOutcome ManyInstances(const CheckContext& context) {
    constexpr size_t kCount = 64;
    std::string error;
    const std::optional<host::FilterModule> module = LoadModule(context, error);
    if (!module) return Fail(error);
    const std::vector<uint8_t> source = RandomImage(kWidth, kHeight, context.seed);
    std::vector<host::FilterInstance> instances(kCount);
    for (host::FilterInstance& instance : instances) {
        instance = NewInstance(*module, error);
        if (!instance) return Fail(error);
    }
    std::vector<uint8_t> reference, out;
    if (!ProcessInto(*instances[0].get(), source, reference)) return Fail("Process returned 0");
    // Destroy every other one, then check that the rest still work alike.
    for (size_t i = 1; i < kCount; i += 2) instances[i].reset();
    // Starts at 0 on purpose: the instance that made the reference must also repeat its own
    // result.
    for (size_t i = 0; i < kCount; i += 2) {
        if (!ProcessInto(*instances[i].get(), source, out))
            return Fail("Process returned 0 on instance " + std::to_string(i));
        std::string where;
        if (!SamePixels(reference.data(), out.data(), kWidth, kHeight, where))
            return Fail("instance " + std::to_string(i) + " of " + std::to_string(kCount) + ": " +
                        where);
        if (instances[i]->GetSettings() == nullptr) return Fail("GetSettings returned null");
    }
    return Pass();
}

// The threads share the module, the source and the reference, and only read the two images. Each
// has its own instance and output buffer, so a differing result points to state shared inside the
// module.
CheckOutcome OnePerThread(const CheckContext& context) {
    constexpr int kThreads = 8, kRounds = 20;
    std::string error;
    const std::optional<host::FilterModule> module = LoadModule(context, error);
    if (!module) return Fail(error);
    const std::vector<uint8_t> source = RandomImage(kWidth, kHeight, context.seed);
    // Made before any thread starts, by an instance that is already destroyed when they run.
    std::vector<uint8_t> reference;
    {
        host::FilterInstance instance = NewInstance(*module, error);
        if (!instance) return Fail(error);
        if (!ProcessInto(*instance.get(), source, reference)) return Fail("Process returned 0");
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Capturing by reference is sound because the threads are joined before the captured
        // locals go out of scope.
        threads.emplace_back([&] {
            std::string threadError;
            host::FilterInstance instance = NewInstance(*module, threadError);
            std::vector<uint8_t> out;
            std::string where;
            for (int round = 0; round < kRounds; ++round) {
                // The order matters: a null instance must stop the chain before it is
                // dereferenced, and the images are compared only after Process succeeded.
                if (!instance || !ProcessInto(*instance.get(), source, out) ||
                    !SamePixels(reference.data(), out.data(), kWidth, kHeight, where)) {
                    // The thread returns after its first failure, so this counts failed threads,
                    // at most 8, and not failed rounds.
                    ++failures;
                    return;
                }
                instance->GetSettings();
            }
        });
    }
    // Joining comes before the count is read, and before any return, since destroying a joinable
    // thread ends the process.
    for (std::thread& thread : threads) thread.join();
    if (failures > 0)
        return Fail(std::to_string(failures.load()) + " of " + std::to_string(kThreads) +
                    " threads got a result different from a single-threaded run");
    return Pass();
}

// One instance's whole life: create, restore, build records, process, destroy.
bool OneLife(const host::FilterModule& module, const std::vector<uint8_t>& source) {
    std::string error;
    host::FilterInstance instance = NewInstance(module, error);
    if (!instance) return false;
    instance->GetSettings();
    // The second call also covers what is allocated when a record is asked for again.
    instance->GetSettings();
    std::vector<uint8_t> out;
    return ProcessInto(*instance.get(), source, out);
}

CheckOutcome Destruction(const CheckContext& context) {
    constexpr int kLives = 2000;
    // Spread over 2000 lives this is about 32 bytes each: a leak of 32 bytes per life adds 64000
    // and passes, one of 33 adds 66000 and fails.
    constexpr size_t kAllowedGrowth = 64 * 1024;  // allocator bookkeeping, not per-object leaks
    std::string error;
    const std::optional<host::FilterModule> module = LoadModule(context, error);
    if (!module) return Fail(error);
    const std::vector<uint8_t> source = RandomImage(kWidth, kHeight, context.seed);
    // Warm-up: memory taken once and then kept, such as caches filled on first use, is already
    // counted in `before`.
    for (int i = 0; i < 50; ++i)
        if (!OneLife(*module, source)) return Fail("an instance could not be created or used");
    const size_t before = HeapInUse();
    for (int i = 0; i < kLives; ++i)
        if (!OneLife(*module, source)) return Fail("an instance could not be created or used");
    const size_t after = HeapInUse();
    // Adds to `before` instead of subtracting, because the sizes are unsigned and a heap that
    // shrank would wrap to a huge growth. Inside the branch the difference is positive.
    if (after > before + kAllowedGrowth)
        return Fail("heap in use grew by " + std::to_string(after - before) + " bytes over " +
                    std::to_string(kLives) + " instances (about " +
                    std::to_string((after - before) / kLives) +
                    " per instance): destruction does not release everything");
    return Pass();
}

}  // namespace

// The descriptions repeat kCount, kThreads and kLives as plain text, so a change to one of those
// constants has to be made here too.
std::vector<ValidatorCheck> LifetimeChecks() {
    return {
        {"many-instances",
         "64 instances alive at once, half destroyed, the rest still processing alike",
         ManyInstances},
        {"one-per-thread",
         "8 threads, one instance each, processing at the same time: results equal a "
         "single-threaded run",
         OnePerThread},
        {"destruction",
         "2000 instances created, used and destroyed: no crash, heap use does not grow",
         Destruction},
    };
}

}  // namespace filterhost
