#pragma once
// The boot page in end-to-end tests: an engine slow enough to keep it up, and reading it back
// from a screenshot (the dark ground, the spinner with its text).
#include <algorithm>
#include <fstream>

#include "harness.h"

namespace quillo::test {

// A slow engine keeps the boot page up for the whole test.
inline std::map<std::string, std::string> slow_engine_environment(
    const std::filesystem::path& home) {
    auto env = app_environment(home);
    std::filesystem::path data = home / "data" / "app.quillo.desktop";
    std::filesystem::create_directories(data);
    std::ofstream(data / "sample-engine.json") << R"({"readyDelayMs": 120000})";
    return env;
}

// Bright, near-grey pixels: the spinner and the text, never the dark ground or the glow.
inline int text_pixels(const Image& image, int x0, int y0, int w, int h) {
    int count = 0;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            const uint8_t* p = image.at(x, y);
            if (std::min({p[0], p[1], p[2]}) > 100) ++count;
        }
    }
    return count;
}

inline double mean_brightness(const Image& image, int x0, int y0, int w, int h) {
    double sum = 0;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            const uint8_t* p = image.at(x, y);
            sum += (p[0] + p[1] + p[2]) / 3.0;
        }
    }
    return sum / (w * h);
}

// The top strip, above the glow: the ground colour alone.
// Below the menu bar, which the window holds above the page.
inline double ground_brightness(const Image& image) {
    return mean_brightness(image, 0, 40, image.width, 40);
}

inline bool boot_page_painted(const Image& image) {
    int cx = image.width / 2, cy = image.height / 2;
    return text_pixels(image, cx - 120, cy - 50, 240, 100) > 40 &&
           text_pixels(image, 40, cy - 50, 240, 100) == 0;
}

}  // namespace quillo::test
