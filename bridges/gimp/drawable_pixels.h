// A drawable's pixels under the selection, in and out of the filter's rows.
//
// The module sees the selection's bounding box: a filter may depend on the
// whole image it is given (the brightness-contrast filter does, through the
// mean), so it is given that box whole. The result goes back through the
// shadow buffer, which GIMP merges through the selection mask as one undo
// step, the way its own filters do.
#ifndef GIMP_IMAGE_FILTER_DRAWABLE_PIXELS_H
#define GIMP_IMAGE_FILTER_DRAWABLE_PIXELS_H

#include <libgimp/gimp.h>

#include <image_filter_host.h>

#include <cstdint>
#include <string>
#include <vector>

class DrawablePixels {
public:
    // Reads the part of `drawable` under the selection (all of it when
    // nothing is selected) as 8-bit channels in the drawable's own colour
    // space. False with a message when the selection misses the drawable.
    bool Read(gint32 drawable, std::string& error);

    // The filter's output for these pixels, laid out as `Source()`: colour
    // through blue-green-red rows, grey through three equal channels, alpha
    // kept as it was. False with the module's message when it refuses.
    bool Filter(image_filter_instance* filter, std::vector<uint8_t>& result,
                std::string& error) const;

    // Writes `result` to the drawable through its shadow buffer and merges
    // it through the selection mask, one undo step.
    void Write(gint32 drawable, const std::vector<uint8_t>& result) const;

    gint X() const { return x_; }
    gint Y() const { return y_; }
    gint Width() const { return width_; }
    gint Height() const { return height_; }
    int Channels() const { return channels_; }
    const std::vector<uint8_t>& Source() const { return source_; }

private:
    gint x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    int channels_ = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    bool grey_ = false;
    const Babl* format_ = nullptr;
    std::vector<uint8_t> source_;  // width * height * channels, rows top-down
};

#endif
