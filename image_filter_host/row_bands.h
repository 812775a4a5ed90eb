// Work on an image's rows split into bands on several threads, for the
// copies the C library makes around Process: at memory speed one thread
// cannot keep up with a Process that uses every CPU.
#ifndef IMAGE_FILTER_HOST_ROW_BANDS_H
#define IMAGE_FILTER_HOST_ROW_BANDS_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace host {

// Bytes a band must have to repay starting a thread for it.
constexpr size_t kMinBandBytes = size_t{4} << 20;

// Runs work(firstRow, endRow) over the rows [0, height) of an image of
// `bytes` bytes: on the calling thread alone when the image is small, else
// in bands on up to the CPUs this process may use (at most 16), the caller
// taking the first. Every thread is joined before it returns; a thread that
// cannot be started only leaves its band to the caller.
void ForRowBands(int32_t height, size_t bytes, const std::function<void(int32_t, int32_t)>& work);

}  // namespace host

#endif
