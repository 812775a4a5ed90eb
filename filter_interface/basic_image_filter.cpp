// Default settings operations of a filter without parameters, and the
// module-side allocator every filter object comes from.
#include "image_filter.h"

#include <stdlib.h>
#include <string.h>

BasicImageFilter::BasicImageFilter() : reservedA(0), reservedB(0), settingsText(nullptr) {}

BasicImageFilter::~BasicImageFilter() {
    free(settingsText);
    settingsText = nullptr;
}

const char* BasicImageFilter::GetSettings() {
    if (settingsText == nullptr) {
        char* block = static_cast<char*>(malloc(6));
        if (block == nullptr) return nullptr;  // stays null; the next call tries again
        const uint32_t id = GetId();           // through the table: the derived filter's id
        for (int i = 0; i < 4; ++i) block[i] = static_cast<char>((id >> (8 * i)) & 0xFFu);
        block[4] = ';';
        block[5] = '\0';
        settingsText = block;
    }
    return settingsText;
}

const char* BasicImageFilter::SetSettings(const char* text) {
    if (text == nullptr) return nullptr;
    const char* end = strchr(text, ';');
    if (end == nullptr || end[1] == '\0') return nullptr;
    return end;
}

void* BasicImageFilter::operator new(size_t size) noexcept { return malloc(size); }

void BasicImageFilter::operator delete(void* block) { free(block); }

// ImageFilter's own deleting destructor names the global operator delete.
// No object is ever an ImageFilter alone (it is abstract, and every filter
// is deleted through its own destructor, which uses the operator above),
// but unoptimised builds still emit that destructor in ImageFilter's table.
// Defined here, hidden in the module, so the reference needs no C++ runtime
// library: sized for GCC, unsized for compilers without sized deallocation.
void operator delete(void* block) noexcept { free(block); }
void operator delete(void* block, size_t) noexcept { free(block); }

// The abstract classes' dispatch tables name this for their pure slots. The
// module defines it itself so that it needs no C++ runtime library; it is
// reached only by a call through a half-constructed object.
extern "C" void __cxa_pure_virtual() { abort(); }
