// What a writer needs to know about an ICC profile before embedding it.
#ifndef IMAGE_IO_ICC_PROFILE_H
#define IMAGE_IO_ICC_PROFILE_H

#include <cstring>
#include <string>

namespace image_io {

// True for a profile whose data colour space (header bytes 16-19) is grey:
// it describes one channel, and on an RGB file readers reject it or render
// the colours wrongly.
inline bool IsGreyProfile(const std::string& profile) {
    return profile.size() >= 20 && std::memcmp(profile.data() + 16, "GRAY", 4) == 0;
}

}  // namespace image_io

#endif
