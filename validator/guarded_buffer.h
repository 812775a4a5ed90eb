// A buffer with an inaccessible page right before and right after it, so
// that any read or write past either end of the given size faults at once.
#ifndef FILTERHOST_GUARDED_BUFFER_H
#define FILTERHOST_GUARDED_BUFFER_H

#include <cstddef>
#include <cstdint>

namespace filterhost {

class GuardedBuffer {
public:
    enum class Align {
        End,    // the last byte lies right before the trailing guard page
        Start,  // the first byte lies right after the leading guard page
    };

    // size may be 0: data() then points at a guard page (valid, but not accessible).
    GuardedBuffer(size_t size, Align align);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool ok() const { return data_ != nullptr; }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void* mapping_ = nullptr;
    size_t mappingSize_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace filterhost

#endif
