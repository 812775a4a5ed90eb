// CMYK pixels to sRGB through LittleCMS: with the file's own ICC profile
// when it has one, else with the default CMYK profile, which is made here
// with LittleCMS (not shipped): plain inks on white paper, each colour what
// its ink and the black leave of white, no dot gain, no ink limit.
#ifndef IMAGE_IO_CMYK_COLOUR_H
#define IMAGE_IO_CMYK_COLOUR_H

#include <cstdint>
#include <string>

namespace image_io {

// A plain struct (no destructor runs on a longjmp): Close() frees it.
struct CmykConverter {
    void* transform = nullptr;
    bool usedOwnProfile = false;  // the file's profile, not the default one

    // `inverted`: the inks stored as Adobe stores them, 255 meaning none.
    // An empty or unusable `profile` takes the default one. False only when
    // LittleCMS cannot build a transform at all (out of memory).
    bool Open(const std::string& profile, bool inverted);
    // `count` pixels of C, M, Y, K bytes to B, G, R bytes.
    void Convert(const uint8_t* ink, uint8_t* bgr, uint32_t count) const;
    void Close();
};

// The default profile's bytes (an ICC v4 CMYK profile), for tests and for
// anyone who wants to see what it does.
std::string DefaultCmykProfile();

}  // namespace image_io

#endif
