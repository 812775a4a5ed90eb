// Default settings operations of a filter without parameters, and the
// module-side allocator every filter object comes from.
#include "image_filter.h"
#include "image_filter_layout.h"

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
        image_filter_layout::StoreId(id, block);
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
