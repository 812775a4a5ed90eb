// What a writer needs to know about an ICC profile before embedding it.
#ifndef IMAGE_IO_ICC_PROFILE_H
#define IMAGE_IO_ICC_PROFILE_H

#include <cstring>
#include <string>

namespace image_io {

// True when the profile's data colour space (header bytes 16-19) is
// `space` ("RGB ", "GRAY", "CMYK").
inline bool IsProfileFor(const std::string& profile, const char space[5]) {
    return profile.size() >= 20 && std::memcmp(profile.data() + 16, space, 4) == 0;
}

// A grey profile describes one channel: on an RGB file readers reject it or
// render the colours wrongly.
inline bool IsGreyProfile(const std::string& profile) { return IsProfileFor(profile, "GRAY"); }

}  // namespace image_io

#endif
