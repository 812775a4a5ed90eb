/*
 * Copies the selected box of a GIMP drawable into packed 8-bit channels, runs an image filter over
 * it and puts the result back. Read must succeed first, because it sets the box, channel count and
 * format that Filter and Write rely on. Filter leaves the stored pixels untouched, so it can be
 * run repeatedly with different settings, and Write takes a result in that same layout.
 */
#include "drawable_pixels.h"

#include <new>

namespace {

// Taking the space from the drawable's own format means GEGL converts only the encoding and depth,
// not the colours to another space.
const Babl* EightBitFormat(gint32 drawable, bool grey, bool alpha) {
    const char* name = grey ? (alpha ? "Y'A u8" : "Y' u8") : (alpha ? "R'G'B'A u8" : "R'G'B' u8");
    return babl_format_with_space(name, gimp_drawable_get_format(drawable));
}

}  // namespace

bool DrawablePixels::Read(gint32 drawable, std::string& error) {
    if (!gimp_drawable_mask_intersect(drawable, &x_, &y_, &width_, &height_)) {
        error = "The selection does not touch this layer.";
        return false;
    }
    grey_ = gimp_drawable_is_gray(drawable) != FALSE;
    const bool alpha = gimp_drawable_has_alpha(drawable) != FALSE;
    channels_ = (grey_ ? 1 : 3) + (alpha ? 1 : 0);
    format_ = EightBitFormat(drawable, grey_, alpha);
    try {
        // Widened before multiplying, so a large selection does not overflow gint.
        source_.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_) *
                       static_cast<size_t>(channels_));
    } catch (const std::bad_alloc&) {
        error = "Not enough memory for the selected pixels.";
        return false;
    }
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    const GeglRectangle area = {x_, y_, width_, height_};
    // Automatic row stride packs the rows without padding, which the y * width * channels offsets
    // in Filter depend on.
    gegl_buffer_get(buffer, &area, 1.0, format_, source_.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    return true;
}

bool DrawablePixels::Filter(image_filter_instance* filter, std::vector<uint8_t>& result,
                            std::string& error) const {
    const size_t stride = image_filter_row_stride(width_);
    const auto width = static_cast<size_t>(width_), height = static_cast<size_t>(height_);
    const auto channels = static_cast<size_t>(channels_);
    std::vector<uint8_t> rows;
    try {
        rows.resize(stride * height);
        // Starting from a copy keeps alpha, since the loop at the end overwrites only the colour
        // or grey channels.
        result = source_;
    } catch (const std::bad_alloc&) {
        error = "Not enough memory to filter the selected pixels.";
        return false;
    }
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* in = source_.data() + y * width * channels;
        uint8_t* row = rows.data() + y * stride;
        for (size_t x = 0; x < width; ++x, in += channels, row += 3) {
            // Swaps red and blue for the filter's order; grey is repeated three times.
            row[0] = grey_ ? in[0] : in[2];
            row[1] = grey_ ? in[0] : in[1];
            row[2] = in[0];
        }
    }
    // Runs in place: the same rows are input and output.
    if (image_filter_instance_process(filter, width_, height_, rows.data(), rows.data()) !=
        IMAGE_FILTER_OK) {
        error = image_filter_instance_error(filter);
        return false;
    }
    for (size_t y = 0; y < height; ++y) {
        uint8_t* out = result.data() + y * width * channels;
        const uint8_t* row = rows.data() + y * stride;
        for (size_t x = 0; x < width; ++x, out += channels, row += 3) {
            if (grey_) {
                out[0] = row[0];  // all three moved alike
            } else {
                out[0] = row[2];
                out[1] = row[1];
                out[2] = row[0];
            }
        }
    }
    return true;
}

void DrawablePixels::Write(gint32 drawable, const std::vector<uint8_t>& result) const {
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
    const GeglRectangle area = {x_, y_, width_, height_};
    gegl_buffer_set(shadow, &area, 0, format_, result.data(), GEGL_AUTO_ROWSTRIDE);
    // The buffer must be released before the merge, or the merge could miss pixels still held on
    // this side.
    g_object_unref(shadow);  // flushes it to the core
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, x_, y_, width_, height_);
}
