// The block of memory an image's rows live in. Not zero-filled: every
// decoder writes each pixel byte anyway, and zeroing an image-sized block
// costs a page fault per page before the decoder's own pass. Large blocks
// are aligned to 2 MiB and offered to the kernel as huge pages, and a
// helper thread has the kernel fault them in (zero-filled pages are dear on
// a virtual machine) while the decoder fills the rows on its own core: a
// bounded distance ahead of the decoder, which says how far it has come, so
// that a small file declaring a huge image costs memory only for the rows
// it fills.
#ifndef IMAGE_IO_PIXEL_ROWS_H
#define IMAGE_IO_PIXEL_ROWS_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace image_io {

class PixelRows {
public:
    PixelRows();
    ~PixelRows();
    // Copies allocate like Allocate and throw std::bad_alloc when they cannot.
    PixelRows(const PixelRows& other);
    PixelRows& operator=(const PixelRows& other);
    PixelRows(PixelRows&& other) noexcept;
    PixelRows& operator=(PixelRows&& other) noexcept;

    // Replaces the block with one of `size` bytes (contents unspecified);
    // false, and empty, when out of memory.
    bool Allocate(size_t size);
    void Release();

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // From the decoder as it goes: the block's first `bytes` bytes are
    // written (rows top-down). Without it only the first stretch is
    // faulted in ahead, and the decoder's own writes fault in the rest.
    void Reached(size_t bytes);

private:
    struct FaultAhead;  // the helper thread and what it knows of the decoder
    void StopFaultingIn();
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    std::unique_ptr<FaultAhead> faultAhead_;
};

}  // namespace image_io

#endif
