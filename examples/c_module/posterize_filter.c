/*
 * A module written in C: posterizes every channel of every pixel to
 * `levels` evenly spaced values. Its record is "PSTR LEVELS<n>;" (n from 2
 * to 256), as its manifest, posterize_filter.json, describes it. The C
 * functions below fill the table of image_filter_module.h, and one macro
 * defines the module's export.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <image_filter_module.h>

enum { kMinLevels = 2, kMaxLevels = 256, kDefaultLevels = 4 };

typedef struct posterize {
    int32_t levels;
    char* record; /* the last record built, owned by the instance */
} posterize;

static void* Create(void) {
    posterize* state = calloc(1, sizeof *state);
    if (state != NULL) state->levels = kDefaultLevels;
    return state;
}

static void Destroy(void* state) {
    free(((posterize*)state)->record);
    free(state);
}

/* "PSTR", lowest byte first. */
static uint32_t Identifier(const void* state) {
    (void)state;
    return 0x52545350u;
}

static int32_t Process(void* state, int32_t width, int32_t height, const uint8_t* source,
                       uint8_t* destination, uint32_t reserved) {
    const uint32_t levels = (uint32_t)((posterize*)state)->levels;
    uint64_t row_bytes, stride;
    int32_t row;
    (void)reserved;
    if (width < 0 || height < 0 || source == NULL || destination == NULL) return 0;
    if (width == 0 || height == 0) return 1;
    /* 64-bit arithmetic: 24 * width overflows 32 bits for wide images. */
    row_bytes = 3u * (uint64_t)width;
    stride = (row_bytes + 3u) & ~(uint64_t)3;
    if (stride > SIZE_MAX / (uint64_t)height) return 0;
    for (row = 0; row < height; ++row) {
        const size_t start = (size_t)row * (size_t)stride;
        size_t i;
        /* Padding bytes are neither read nor written; source may be destination. */
        for (i = start; i < start + (size_t)row_bytes; ++i) {
            const uint32_t step = source[i] * levels / 256u;
            destination[i] = (uint8_t)((step * 255u + (levels - 1u) / 2u) / (levels - 1u));
        }
    }
    return 1;
}

static const char* GetSettings(void* state) {
    posterize* self = state;
    char text[32];
    const int length = snprintf(text, sizeof text, "PSTR LEVELS%d;", (int)self->levels);
    char* record = malloc((size_t)length + 1);
    if (record == NULL) return NULL;
    memcpy(record, text, (size_t)length + 1);
    free(self->record);
    self->record = record;
    return record;
}

/* Reads " LEVELS" up to the first ';'; a value outside 2..256 is clamped. */
static const char* SetSettings(void* state, const char* text) {
    const char *end, *keyword;
    if (text == NULL || (end = strchr(text, ';')) == NULL) return NULL;
    keyword = strstr(text, " LEVELS");
    if (keyword != NULL && keyword < end) {
        const long value = strtol(keyword + 7, NULL, 10);
        ((posterize*)state)->levels = value < kMinLevels   ? kMinLevels
                                      : value > kMaxLevels ? kMaxLevels
                                                           : (int32_t)value;
    }
    return end[1] == '\0' ? NULL : end;
}

static const image_filter_module_functions kFunctions = {Create,  Destroy,     Identifier,
                                                         Process, GetSettings, SetSettings};

IMAGE_FILTER_DEFINE_MODULE(kFunctions)
