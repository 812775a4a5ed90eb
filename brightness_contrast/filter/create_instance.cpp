// The module's one exported symbol.
#include "brightness_contrast_filter.h"

extern "C" IMAGE_FILTER_EXPORT ImageFilter* CreateInstance(void) {
    // BasicImageFilter's allocator returns null instead of throwing, and a
    // new-expression then constructs nothing and yields null.
    return new BrightnessContrastFilter();
}
