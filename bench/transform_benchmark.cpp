// Nanoseconds per pixel of every kernel, of each fast kernel's two passes
// alone, and of the memory limit (one read pass over the image plus one
// memcpy of it), for image sizes from 64x64 to 96 MP; then a table of each
// figure as a ratio to the memory limit measured in the same run.
//
//   build/default/bench/transform_benchmark [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel_registry.h"
#include "thread_budget.h"
#include "transform.h"
#include "transform_dispatch.h"
#include "worker_team.h"

#ifdef BC_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

// The sum, second pass and plain Process rows share this pair, so their figures can be compared;
// the uniform and saturating rows replace only the brightness.
constexpr int32_t kBrightness = -3;
constexpr int32_t kContrast = 40;

struct Size {
    int32_t width, height;
};
// The largest entry has 96 million pixels, so at three bytes each one buffer takes 288 MB and an
// Images, which holds two, takes 576 MB.
const Size kSizes[] = {{64, 64}, {640, 480}, {1920, 1080}, {6000, 4000}, {12000, 8000}};

std::string SizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// Random pixels, reused across benchmarks of one size (allocating 288 MB per
// benchmark would dominate the run).
// 64-byte aligned, as hosts' image buffers usually are (glibc's memcpy is
// many times slower on this CPU between buffers of different alignment
// within a cache line, which would make the yardstick meaningless).
struct AlignedBytes {
    // std::aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: for
    // n = 100, (100 + 63) / 64 = 2 blocks, or 128 bytes. The size field keeps the 100 that was
    // asked for.
    explicit AlignedBytes(size_t n)
        : size(n), bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64))) {
        // Besides giving the bytes a value, this writes to the memory before timing starts, so
        // that first-touch page faults do not land in the first measured iteration.
        std::memset(bytes, 0, n);
    }
    ~AlignedBytes() { std::free(bytes); }
    // The destructor frees the pointer, so a copy would free the same block twice.
    AlignedBytes(const AlignedBytes&) = delete;
    AlignedBytes& operator=(const AlignedBytes&) = delete;
    uint8_t* data() { return bytes; }
    size_t size;
    uint8_t* bytes;
};

struct Images {
    explicit Images(size_t n) : source(n), destination(n) {}
    bc::ImageGeometry geometry{};
    AlignedBytes source, destination;
};

// The returned reference stays valid only until a call with another size, which destroys the
// cached pair. A benchmark must therefore finish with its images before another size is asked for.
Images& ImagesFor(Size s) {
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Images>> cache;
    auto& slot = cache[{s.width, s.height}];
    if (!slot) {
        // Clearing before the allocation keeps the old and the new buffers from existing together.
        // It also destroys the map node that slot refers to, so slot must not be used after this
        // point.
        cache.clear();  // keep one size in memory at a time
        bc::ImageGeometry geometry;
        bc::MakeImageGeometry(s.width, s.height, &geometry);
        const size_t bytes = geometry.stride * geometry.height;
        auto images = std::make_unique<Images>(bytes);
        images->geometry = geometry;
        // The fixed seed gives the same pixels in each run, which keeps figures from separate runs
        // comparable.
        std::mt19937_64 rng(42);
        // Whole 8-byte words only: a remainder of up to seven bytes keeps the zeros from the
        // constructor.
        for (size_t i = 0; i + 8 <= bytes; i += 8) {
            const uint64_t v = rng();
            std::memcpy(images->source.data() + i, &v, 8);
        }
        // Looks the key up again because slot went away with the cleared map.
        return *(cache[{s.width, s.height}] = std::move(images));
    }
    return *slot;
}

// One item is one pixel. The library turns this total into the items_per_second counter, from
// which TableReporter computes nanoseconds per pixel, so a benchmark that skips this call gets no
// figure in the table.
void SetPixels(benchmark::State& state, const bc::ImageGeometry& g) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(g.pixelCount));
}

// Touches every byte once, at the widest load the baseline instruction set
// has: the cost of reading the image and nothing else.
uint64_t ReadPass(const uint8_t* p, size_t bytes) {
    // Shared by the vector loop and the byte loop, so the second continues where the first
    // stopped.
    size_t i = 0;
#if defined(__SSE2__)
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    // The aligned loads need p to be a multiple of 16. CopyPart starts at row boundaries, so a new
    // entry in kSizes also needs a stride that is a multiple of 16.
    for (; i + 32 <= bytes; i += 32) {
        // The sum of absolute differences against zero adds up eight bytes into each 64-bit half,
        // at most 8 * 255 = 2040 per step, so the lanes do not overflow. Two accumulators keep
        // successive additions from all waiting on one another.
        acc0 = _mm_add_epi64(
            acc0, _mm_sad_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
        acc1 = _mm_add_epi64(
            acc1, _mm_sad_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(p + i + 16)), zero));
    }
    const __m128i acc = _mm_add_epi64(acc0, acc1);
    // Adds the low half to the high half, which the unpack moves down to where it can be
    // extracted.
    uint64_t sum = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
                   static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#else
    uint64_t sum = 0;
#endif
    // Takes what is left after the 32-byte steps: of 100 bytes the vector loop reads 96 and this
    // one reads 4. Without SSE2 it reads everything.
    for (; i < bytes; ++i) sum += p[i];
    return sum;
}

// The yardstick: a two-pass filter must read the source twice and write the
// destination once; one read pass plus one memcpy is exactly that traffic.
void MemoryLimit(benchmark::State& state, Size size) {
    Images& im = ImagesFor(size);
    const size_t bytes = im.source.size;
    for (auto _ : state) {
        // Without a use of the sum the compiler could drop the read pass, and the yardstick would
        // then measure the memcpy alone.
        benchmark::DoNotOptimize(ReadPass(im.source.data(), bytes));
        std::memcpy(im.destination.data(), im.source.data(), bytes);
        // Forces the copied bytes to count as observed, so the stores cannot be optimised away.
        benchmark::ClobberMemory();
    }
    SetPixels(state, im.geometry);
}

// The same traffic split by rows over `threads` threads, started and
// joined in every iteration as a threaded Process starts and joins them.
struct SplitCopy {
    const uint8_t* source;
    uint8_t* destination;
    size_t stride, height, parts;
    // One slot per part, so threads never write the same element. The length has to cover the
    // largest parts value, four per thread.
    uint64_t sums[bc::kMaxTeamThreads * 4];
};

void CopyPart(void* opaque, size_t part) {
    SplitCopy& job = *static_cast<SplitCopy*>(opaque);
    // Rounding down at both ends makes each part start where the previous one ends, with no gap or
    // overlap. For 64 rows in 12 parts the first three are rows 0-4, 5-9 and 10-15.
    const size_t first = job.height * part / job.parts, end = job.height * (part + 1) / job.parts;
    const size_t offset = first * job.stride, bytes = (end - first) * job.stride;
    job.sums[part] = ReadPass(job.source + offset, bytes);
    std::memcpy(job.destination + offset, job.source + offset, bytes);
}

void MemoryLimitThreaded(benchmark::State& state, Size size, size_t threads) {
    Images& im = ImagesFor(size);
    // The zero for parts is replaced in the loop, once the team's size is known.
    SplitCopy job = {
        im.source.data(), im.destination.data(), im.geometry.stride, im.geometry.height, 0, {}};
    for (auto _ : state) {
        bc::WorkerTeam team(threads);
        // Follows the size the team reports, not the number requested. Four parts per thread let a
        // thread that finishes early take more work; a team of one gains nothing from a split.
        job.parts = team.size() == 1 ? 1 : 4 * team.size();
        team.Run(job.parts, CopyPart, &job);
        benchmark::DoNotOptimize(job.sums[0]);
        benchmark::ClobberMemory();
    }
    SetPixels(state, im.geometry);
}

// threads 0: as Process chooses (size threshold and the process's CPUs).
void Process(benchmark::State& state, Size size, bc::KernelId kernel, size_t threads = 1) {
    Images& im = ImagesFor(size);
    const size_t cpus = bc::AllowedCpus();
    const size_t perThread = bc::FindKernel(kernel)->pixelsPerThread;
    for (auto _ : state) {
        const bc::ThreadLease lease(
            threads != 0 ? threads
                         : bc::ThreadsWorthStarting(im.geometry.pixelCount, cpus, perThread),
            cpus);
        bc::RunKernel(kernel, im.geometry, im.source.data(), im.destination.data(), kBrightness,
                      kContrast, nullptr, lease.threads());
        benchmark::ClobberMemory();
    }
    SetPixels(state, im.geometry);
}

// The inputs that once cost most: a uniform grey, where every pixel's shift
// lands on an integer (brightness 0: t is a*(Y - mean) = 0 up to rounding),
// and brightness 10^6 ("saturating"), where every byte saturates.
Images& UniformImagesFor(Size s) {
    // Kept apart from the cache in ImagesFor, so a uniform pair and a random pair can be in memory
    // at the same time.
    static std::unique_ptr<Images> images;
    if (!images || images->geometry.width != static_cast<uint32_t>(s.width) ||
        images->geometry.height != static_cast<uint32_t>(s.height)) {
        // Frees the previous size first, so that two uniform pairs never coexist.
        images.reset();
        bc::ImageGeometry geometry;
        bc::MakeImageGeometry(s.width, s.height, &geometry);
        images = std::make_unique<Images>(geometry.stride * geometry.height);
        images->geometry = geometry;
        // Equal bytes in all three channels make each pixel the same grey, so the mean equals the
        // luminance of every pixel.
        std::memset(images->source.data(), 128, images->source.size);
    }
    return *images;
}

// Takes the images instead of a size so the caller picks the content. They are built while the
// argument is evaluated, before the timed loop begins.
void ProcessInput(benchmark::State& state, Images& im, bc::KernelId kernel, int32_t brightness) {
    for (auto _ : state) {
        bc::RunKernel(kernel, im.geometry, im.source.data(), im.destination.data(), brightness,
                      kContrast);
        benchmark::ClobberMemory();
    }
    SetPixels(state, im.geometry);
}

using SumFunction = bc::SumResult (*)(const bc::ImageGeometry&, const uint8_t*, int32_t, double);
using ShiftFunction = void (*)(const bc::ImageGeometry&, const uint8_t*, uint8_t*, int32_t,
                               const bc::ShiftParameters&, bc::KernelReport*);

void SumPass(benchmark::State& state, Size size, SumFunction sum) {
    Images& im = ImagesFor(size);
    for (auto _ : state)
        benchmark::DoNotOptimize(sum(im.geometry, im.source.data(), kBrightness, 0.0));
    SetPixels(state, im.geometry);
}

// The second pass needs parameters derived from the luminance sum, so the sum is taken once
// outside the loop and only the shift is timed.
void ShiftPass(benchmark::State& state, Size size, SumFunction sum, ShiftFunction shift) {
    Images& im = ImagesFor(size);
    const double s = sum(im.geometry, im.source.data(), kBrightness, 0.0).sum;
    const bc::ShiftParameters parameters =
        bc::MakeShiftParameters(s, im.geometry.width, im.geometry.height, kBrightness, kContrast);
    bc::KernelReport report{};
    for (auto _ : state) {
        shift(im.geometry, im.source.data(), im.destination.data(), kBrightness, parameters,
              &report);
        benchmark::ClobberMemory();
    }
    SetPixels(state, im.geometry);
}

#ifdef BC_BENCH_OPENCV
// One pass, no mean: the brightness-contrast of a general image library.
void OpenCvConvertTo(benchmark::State& state, Size size) {
    Images& im = ImagesFor(size);
    // Both Mat headers wrap the existing buffers with their stride; no pixels are copied here.
    const cv::Mat in(size.height, size.width, CV_8UC3, im.source.data(), im.geometry.stride);
    cv::Mat out(size.height, size.width, CV_8UC3, im.destination.data(), im.geometry.stride);
    for (auto _ : state) {
        // The -1 keeps the 8-bit depth, and out already has the right size and type, so the result
        // goes into im.destination without a new allocation. The gain and offset are literals:
        // changing kBrightness or kContrast does not change this row.
        in.convertTo(out, -1, 1.4, -3.0);
        benchmark::ClobberMemory();
    }
    SetPixels(state, im.geometry);
}
#endif

struct PassFunctions {
    bc::KernelId kernel;
    SumFunction sum;
    ShiftFunction shift;
};

std::vector<PassFunctions> FastPasses() {
    std::vector<PassFunctions> passes;
    const bc::KernelList list = bc::AvailableKernels();
    for (size_t i = 0; i < list.count; ++i) {
        // A kernel without separate passes has a null pointer here and is left out of the pass
        // benchmarks.
        const bc::KernelPasses* p = bc::FindKernel(list.ids[i])->passes;
        if (p != nullptr) passes.push_back({list.ids[i], p->sumLuminance, p->shiftPixels});
    }
    return passes;
}

// Benchmarks are named "<row>/<size>"; rows keep registration order.
std::vector<std::string> rows;

// Called once per row and size, so the name is added to rows only the first time. The strings
// built here must match the keys PrintTable looks up.
void Register(const std::string& row, Size size, std::function<void(benchmark::State&)> body) {
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
    // Wall-clock time is needed because the main thread's CPU time would miss work done by team
    // threads. It also makes the library append "/real_time" to the name, which TableReporter
    // removes. The body is captured by value since it runs long after this call returns.
    benchmark::RegisterBenchmark((row + "/" + SizeName(size)).c_str(),
                                 [body](benchmark::State& state) { body(state); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

void RegisterAll() {
    const bc::KernelList list = bc::AvailableKernels();
    const std::vector<PassFunctions> passes = FastPasses();
    const size_t cpus = bc::AllowedCpus();
    const std::string allCores = " x" + std::to_string(cpus);
    const bc::KernelId selected = bc::SelectedKernel();
    // With size as the outer loop, benchmarks of one size run one after another and ImagesFor
    // fills each size once. With rows outside, it would rebuild the images at nearly every
    // benchmark.
    for (Size size : kSizes) {
        // The lambdas fetch images only when they run, so registration and benchmarks excluded by
        // a filter allocate nothing.
        Register("memory limit", size, [size](benchmark::State& s) { MemoryLimit(s, size); });
        // With a single CPU these rows would only repeat the single-threaded ones.
        if (cpus > 1) {
            Register("memory limit" + allCores, size,
                     [size, cpus](benchmark::State& s) { MemoryLimitThreaded(s, size, cpus); });
            Register(
                std::string("Process ") + bc::KernelName(selected) + allCores, size,
                [size, selected, cpus](benchmark::State& s) { Process(s, size, selected, cpus); });
            Register(std::string("Process ") + bc::KernelName(selected) + " auto", size,
                     [size, selected](benchmark::State& s) { Process(s, size, selected, 0); });
        }
        for (size_t i = 0; i < list.count; ++i) {
            const bc::KernelId k = list.ids[i];
            Register(std::string("Process ") + bc::KernelName(k), size,
                     [size, k](benchmark::State& s) { Process(s, size, k); });
        }
        for (size_t i = 0; i + 1 < list.count; ++i) {  // the reference is last
            const bc::KernelId k = list.ids[i];
            Register(
                std::string("uniform ") + bc::KernelName(k), size,
                [size, k](benchmark::State& s) { ProcessInput(s, UniformImagesFor(size), k, 0); });
            Register(
                std::string("saturating ") + bc::KernelName(k), size,
                [size, k](benchmark::State& s) { ProcessInput(s, ImagesFor(size), k, 1000000); });
        }
        for (const PassFunctions& p : passes) {
            Register(std::string("sum pass ") + bc::KernelName(p.kernel), size,
                     [size, p](benchmark::State& s) { SumPass(s, size, p.sum); });
            Register(std::string("second pass ") + bc::KernelName(p.kernel), size,
                     [size, p](benchmark::State& s) { ShiftPass(s, size, p.sum, p.shift); });
        }
#ifdef BC_BENCH_OPENCV
        Register("OpenCV convertTo", size,
                 [size](benchmark::State& s) { OpenCvConvertTo(s, size); });
#endif
    }
}

// Collects ns per pixel per benchmark while printing as usual.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Leaves out aggregates such as mean and deviation, and runs that completed no
            // iteration.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const auto items = run.counters.find("items_per_second");
            if (items == run.counters.end() || items->second.value <= 0) continue;
            std::string name = run.benchmark_name();
            const std::string suffix = "/real_time";
            // The length test comes first because the subtraction is unsigned and would wrap for a
            // name shorter than the suffix.
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                name.resize(name.size() - suffix.size());
            // For example, 500 million pixels per second gives 1e9 / 5e8 = 2 ns per pixel. With
            // repetitions, the last one stored stands.
            nsPerPixel[name] = 1e9 / items->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nsPerPixel;
};

void PrintTable(const TableReporter& reporter) {
    std::printf(
        "\nns per pixel (ratio to the memory limit), brightness %d, contrast %d, random image\n\n",
        kBrightness, kContrast);
    std::printf("| %-20s |", "");
    for (Size s : kSizes) std::printf(" %-18s |", SizeName(s).c_str());
    // The dashes cover the column width plus a space on either side: 20 + 2 for the names, 18 + 2
    // for each size.
    std::printf("\n|%s|", std::string(22, '-').c_str());
    for (size_t i = 0; i < sizeof kSizes / sizeof kSizes[0]; ++i)
        std::printf("%s|", std::string(20, '-').c_str());
    std::printf("\n");
    for (const std::string& row : rows) {
        std::printf("| %-20s |", row.c_str());
        for (Size s : kSizes) {
            const auto it = reporter.nsPerPixel.find(row + "/" + SizeName(s));
            const auto limit = reporter.nsPerPixel.find("memory limit/" + SizeName(s));
            // A benchmark that was filtered out leaves a blank cell, and so does a missing memory
            // limit, since there is then nothing to divide by.
            if (it == reporter.nsPerPixel.end() || limit == reporter.nsPerPixel.end()) {
                std::printf(" %-18s |", "");
                continue;
            }
            char cell[64];
            // A figure of 0.6 ns against a limit of 0.2 ns prints as "0.600 (3.00)". Threaded rows
            // are divided by the single-threaded limit as well, so their ratio can fall below 1.
            std::snprintf(cell, sizeof cell, "%.3f (%.2f)", it->second, it->second / limit->second);
            std::printf(" %-18s |", cell);
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    // Removes the flags the library knows from argv, so whatever remains is reported as
    // unrecognised and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, which is what fills the reporter's map.
    PrintTable(reporter);
    benchmark::Shutdown();
    return 0;
}
