#include "parallel_process.h"

#include "second_pass_policy.h"

namespace bc {

namespace {

// Bands per thread, so that a delayed thread holds up little of the pass.
constexpr size_t kBandsPerThread = 4;

struct BandJob {
    KernelId id;
    const KernelPasses* kernel;
    ImageGeometry geometry;
    const uint8_t* source;
    uint8_t* destination;
    int32_t brightness;
    int32_t constant;  // the shift when every pixel has the same one
    ShiftParameters parameters;
    size_t bands;
    ShiftPath path;      // written by band 0 (every band takes the same path)
    size_t exactPixels;  // added to atomically
};

// Rows [first, first + height) of band `band` out of `bands`, as an image of its own.
struct Band {
    size_t first;
    ImageGeometry rows;
};

Band BandOf(const ImageGeometry& geometry, size_t band, size_t bands) {
    const size_t first = geometry.height * band / bands;
    const size_t end = geometry.height * (band + 1) / bands;
    Band b = {first, geometry};
    b.rows.height = static_cast<uint32_t>(end - first);
    b.rows.pixelCount = b.rows.height * static_cast<size_t>(geometry.width);
    return b;
}

void ShiftBand(void* opaque, size_t index) {
    BandJob& job = *static_cast<BandJob*>(opaque);
    const Band band = BandOf(job.geometry, index, job.bands);
    if (band.rows.height == 0) return;
    const size_t offset = band.first * job.geometry.stride;
    KernelReport report = {job.id, ShiftPath::kExact, 0, 0, 0.0};
    job.kernel->shiftPixels(band.rows, job.source + offset, job.destination + offset,
                            job.brightness, job.parameters, &report);
    __atomic_fetch_add(&job.exactPixels, report.exactPixels, __ATOMIC_RELAXED);
    if (index == 0) job.path = report.shiftPath;
}

void ShiftConstantBand(void* opaque, size_t index) {
    const BandJob& job = *static_cast<const BandJob*>(opaque);
    const Band band = BandOf(job.geometry, index, job.bands);
    if (band.rows.height == 0) return;
    const size_t offset = band.first * job.geometry.stride;
    job.kernel->shiftConstant(band.rows, job.source + offset, job.destination + offset,
                              job.constant);
}

}  // namespace

void RunPasses(KernelId id, const KernelPasses& kernel, const ImageGeometry& geometry,
               const uint8_t* source, uint8_t* destination, int32_t brightness, int32_t contrast,
               KernelReport* report, size_t threads, CreateThreadFunction create) {
    *report = KernelReport{id, ShiftPath::kExact, 0, 0, 0.0};
    // More threads than rows would have nothing to do in the second pass.
    if (threads > geometry.height) threads = geometry.height;
    WorkerTeam team(threads, create);
    BandJob job = {id, &kernel, geometry,          source, destination, brightness, 0,
                   {}, 0,       ShiftPath::kExact, 0};
    job.bands = team.size() == 1 ? 1 : team.size() * kBandsPerThread;
    if (job.bands > geometry.height) job.bands = geometry.height;

    if (OneShiftForEveryPixel(brightness, contrast, geometry.pixelCount, &job.constant)) {
        report->shiftPath = ShiftPath::kConstant;
        team.Run(job.bands, ShiftConstantBand, &job);
        return;
    }
    // With contrast 0 the mean is multiplied by zero: no sum needed.
    if (contrast != 0) {
        const SumResult first =
            team.size() == 1
                ? kernel.sumLuminance(geometry, source, brightness, 0.0)
                : SumLuminanceParallel(SumKernel{kernel.sumLuminance, kernel.scanBlock}, team,
                                       geometry, source, brightness, 0.0);
        report->sum = first.sum;
        report->sequentialPixels = first.sequentialPixels;
    }
    job.parameters =
        MakeShiftParameters(report->sum, geometry.width, geometry.height, brightness, contrast);
    team.Run(job.bands, ShiftBand, &job);
    report->shiftPath = job.path;
    report->exactPixels = job.exactPixels;
}

}  // namespace bc
