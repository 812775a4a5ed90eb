// The colours the estimate-bound tests draw from: every colour whose
// channels each lie within 8 of 0 or 255 (where the estimates' errors come
// closest to their bounds), then `random` colours from `rng`.
#ifndef TESTS_BOUND_TEST_COLOURS_H
#define TESTS_BOUND_TEST_COLOURS_H

#include <array>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<std::array<uint8_t, 3>> ExtremeThenRandomColours(std::mt19937& rng, int random) {
    std::vector<std::array<uint8_t, 3>> colours;
    const auto end = [](int i) { return static_cast<uint8_t>(i < 8 ? i : 247 + i - 7); };
    for (int red = 0; red < 16; ++red)
        for (int green = 0; green < 16; ++green)
            for (int blue = 0; blue < 16; ++blue)
                colours.push_back({end(blue), end(green), end(red)});
    for (int i = 0; i < random; ++i)
        colours.push_back({static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                           static_cast<uint8_t>(rng())});
    return colours;
}

#endif
