#pragma once

// Reads PNG files back for the canvas tests, with libpng's own reader, so a test sees
// what any image viewer would.

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct PngPicture {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    // The format the file itself holds (PNG_FORMAT_RGB for 8-bit RGB without alpha).
    uint32_t fileFormat = 0;
    std::vector<uint8_t> rgb;

    // The pixel at (x, y) as a console colour value (red in the low byte).
    uint32_t color(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
    }
};

inline PngPicture readPng(const std::string& path) {
    PngPicture picture;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
    picture.fileFormat = image.format;
    image.format = PNG_FORMAT_RGB;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    picture.ok = png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return picture;
}
