// The brightness-contrast filter: moves all three channels of a pixel by one
// amount derived from the pixel's luminance, the image's mean luminance,
// brightness and contrast.
#ifndef BRIGHTNESS_CONTRAST_FILTER_H
#define BRIGHTNESS_CONTRAST_FILTER_H

#include "image_filter.h"

class BrightnessContrastFilter : public BasicImageFilter {
public:
    // Four-character code "KOVR": its bytes, lowest first, read K, O, V, R.
    static constexpr uint32_t kId = 0x52564F4Bu;

    BrightnessContrastFilter();
    ~BrightnessContrastFilter() override;

    uint32_t GetId() const override;
    int32_t Process(int32_t width, int32_t height, const uint8_t* source, uint8_t* destination,
                    uint32_t reserved) override;

    // The record " BRIGHTNESS<n> CONTRAST<m>" between identifier and ';'.
    // GetSettings builds a new block on every call; SetSettings reads both
    // numbers from the first record of `text` and leaves a value whose
    // keyword is missing as it was.
    const char* GetSettings() override;
    const char* SetSettings(const char* text) override;

    // Stores both values unchanged, without a range check. Not reachable
    // through the dispatch table: hosts use SetSettings.
    void SetValues(int32_t newBrightness, int32_t newContrast);

private:
    int32_t brightness;  // added to every pixel's luminance
    int32_t contrast;    // percent; 0 leaves contrast unchanged
};

#endif
