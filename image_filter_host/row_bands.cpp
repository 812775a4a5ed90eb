#include "row_bands.h"

#include <sched.h>

#include <thread>
#include <vector>

namespace host {

namespace {

constexpr size_t kMaxBands = 16;

size_t AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<size_t>(CPU_COUNT(&set));
    const unsigned online = std::thread::hardware_concurrency();
    return online > 0 ? online : 1;
}

}  // namespace

void ForRowBands(int32_t height, size_t bytes, const std::function<void(int32_t, int32_t)>& work) {
    if (height <= 0) return;
    size_t bands = bytes / kMinBandBytes;
    if (bands > 1) {
        const size_t cpus = AllowedCpus();
        if (bands > cpus) bands = cpus;
        if (bands > kMaxBands) bands = kMaxBands;
        if (bands > static_cast<size_t>(height)) bands = static_cast<size_t>(height);
    }
    if (bands <= 1) {
        work(0, height);
        return;
    }
    const auto bandStart = [&](size_t band) {
        return static_cast<int32_t>(static_cast<uint64_t>(height) * band / bands);
    };
    std::vector<std::thread> threads;
    try {
        threads.reserve(bands - 1);
    } catch (...) {
        work(0, height);
        return;
    }
    // Bands from `started` on are the caller's: a thread that cannot be
    // started now will hardly start for the next band.
    size_t started = 1;
    for (; started < bands; ++started) {
        try {
            threads.emplace_back(work, bandStart(started), bandStart(started + 1));
        } catch (...) {
            break;
        }
    }
    work(0, bandStart(1));
    if (started < bands) work(bandStart(started), height);
    for (std::thread& thread : threads) thread.join();
}

}  // namespace host
