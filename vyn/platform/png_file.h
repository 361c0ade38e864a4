#pragma once

// Writing PNG image files (through libpng, which only this file's source includes).

#include <cstdint>
#include <string>

// Fills one row of an image: width * 3 bytes of red, green and blue for row y.
using VynPngRowFiller = void (*)(void* context, uint32_t y, uint8_t* rgb);

// Writes a width x height 8-bit RGB image to the file at a UTF-8 path, asking fill for
// the rows from the top. False with the reason in error (when given) if the file cannot
// be written; a partly written file is removed then.
bool vynWritePngRgb(const char* path, uint32_t width, uint32_t height, VynPngRowFiller fill,
                    void* context, std::string* error);
