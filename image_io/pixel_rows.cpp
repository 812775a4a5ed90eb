#include "pixel_rows.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace image_io {

namespace {

// Below this a block is an ordinary heap block; above it a whole number of
// 2 MiB huge pages is worth asking for.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeThreshold = size_t{4} << 20;

uint8_t* AllocateBlock(size_t size) {
    if (size < kHugeThreshold) return static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    void* block = nullptr;
    if (posix_memalign(&block, kHugePage, size) != 0) return nullptr;
    // Advice only: without transparent huge pages the block works the same.
    madvise(block, size & ~(kHugePage - 1), MADV_HUGEPAGE);
    return static_cast<uint8_t*>(block);
}

// How far ahead of the decoder pages are faulted in: enough to stay ahead
// of any decoder, little beside an image that really is this large.
constexpr size_t kFaultAhead = size_t{32} << 20;

}  // namespace

struct PixelRows::FaultAhead {
    std::mutex mutex;
    std::condition_variable moved;
    std::atomic<size_t> reached{0};
    std::atomic<size_t> wakeAt{SIZE_MAX};  // the helper waits for the decoder to get here
    bool stop = false;
    std::thread thread;

    // The kernel populates the pages and writes nothing a reader could see:
    // the decoder may write the rows meanwhile. Where the advice is unknown
    // (before Linux 5.14) the helper ends at once.
    void Run(uint8_t* block, size_t size) {
        size_t done = 0;
        for (;;) {
            const size_t ahead = reached.load() + kFaultAhead;
            const size_t target = ahead < size ? ahead & ~(kHugePage - 1) : size;
            if (target > done) {
                if (madvise(block + done, target - done, MADV_POPULATE_WRITE) != 0) return;
                done = target;
            }
            if (done >= size) return;
            std::unique_lock<std::mutex> lock(mutex);
            wakeAt.store(done - kFaultAhead / 2);
            moved.wait(lock, [&] { return stop || reached.load() >= done - kFaultAhead / 2; });
            if (stop) return;
        }
    }
};

PixelRows::PixelRows() = default;

PixelRows::~PixelRows() { Release(); }

PixelRows::PixelRows(const PixelRows& other) {
    if (other.empty()) return;
    if (!Allocate(other.size_)) throw std::bad_alloc();
    std::memcpy(data_, other.data_, size_);
}

PixelRows& PixelRows::operator=(const PixelRows& other) {
    if (this != &other) {
        PixelRows copy(other);
        *this = std::move(copy);
    }
    return *this;
}

PixelRows::PixelRows(PixelRows&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      faultAhead_(std::move(other.faultAhead_)) {}

PixelRows& PixelRows::operator=(PixelRows&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        faultAhead_ = std::move(other.faultAhead_);
    }
    return *this;
}

void PixelRows::StopFaultingIn() {
    if (!faultAhead_) return;
    {
        const std::lock_guard<std::mutex> lock(faultAhead_->mutex);
        faultAhead_->stop = true;
    }
    faultAhead_->moved.notify_one();
    if (faultAhead_->thread.joinable()) faultAhead_->thread.join();
    faultAhead_.reset();
}

void PixelRows::Reached(size_t bytes) {
    FaultAhead* ahead = faultAhead_.get();
    if (ahead == nullptr) return;
    ahead->reached.store(bytes, std::memory_order_relaxed);
    if (bytes < ahead->wakeAt.load(std::memory_order_relaxed)) return;
    // Under the lock, so that the wake cannot fall between the helper's
    // check and its wait.
    { const std::lock_guard<std::mutex> lock(ahead->mutex); }
    ahead->moved.notify_one();
}

bool PixelRows::Allocate(size_t size) {
    Release();
    if (size == 0) return true;
    data_ = AllocateBlock(size);
    if (data_ == nullptr) return false;
    size_ = size;
    if (size >= kHugeThreshold) {
        // Where no thread can start, the decoder's own writes fault the
        // pages in.
        try {
            faultAhead_ = std::make_unique<FaultAhead>();
            faultAhead_->thread = std::thread(
                [ahead = faultAhead_.get(), block = data_, size] { ahead->Run(block, size); });
        } catch (const std::exception&) {
            faultAhead_.reset();
        }
    }
    return true;
}

void PixelRows::Release() {
    StopFaultingIn();
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace image_io
