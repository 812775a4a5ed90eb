#include "pixel_rows.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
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

}  // namespace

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
      faultIn_(std::move(other.faultIn_)) {}

PixelRows& PixelRows::operator=(PixelRows&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        faultIn_ = std::move(other.faultIn_);
    }
    return *this;
}

void PixelRows::StopFaultingIn() {
    if (faultIn_.joinable()) faultIn_.join();
}

bool PixelRows::Allocate(size_t size) {
    Release();
    if (size == 0) return true;
    data_ = AllocateBlock(size);
    if (data_ == nullptr) return false;
    size_ = size;
    if (size >= kHugeThreshold) {
        // The kernel populates the pages and writes nothing a reader could
        // see: the decoder may write the rows meanwhile. Where the advice is
        // unknown (before Linux 5.14) the thread ends at once; where no
        // thread can start, the decoder's own writes fault the pages in.
        try {
            faultIn_ =
                std::thread([block = data_, size] { madvise(block, size, MADV_POPULATE_WRITE); });
        } catch (const std::system_error&) {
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
