#pragma once

// The console canvas: what stands in for the pixels of the console window
//
// A process has at most one canvas, as it has at most one console window. A host that
// wants the drawings of setpixel and line creates it, reads its pixels when the script
// is done (or saves them as a PNG file) and destroys it; without a canvas the drawing
// natives draw nothing, like a process without a console.
//
// Colours are console colour values: red in the low byte, then green, then blue
// (0x00BBGGRR); the high byte is ignored. A new canvas is black.
//
// Pixel rules of line: the integer line from the start point towards the end point,
// one pixel per step along the longer axis, the start pixel drawn and the end pixel
// not (so lines joined end to start draw each joint once, and a line from a point to
// itself draws nothing). Whatever falls outside the canvas is clipped.
//
// Every member may be called from any thread: drawing, reading and saving are
// serialised by one lock, and destroying waits for a drawing in progress.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vyn/platform/export.h"

class VynConsoleCanvas;

// Whether width x height is a canvas size a host may create: each side from 1 to
// kVynCanvasMaxSide and at most kVynCanvasMaxPixels pixels (vyn/core/config.h).
VYN_API bool vynConsoleCanvasSizeValid(long long width, long long height) noexcept;

// Creates the process's canvas, black. Null when the size is not valid, the memory
// cannot be had, or the process has a canvas already.
VYN_API VynConsoleCanvas* vynCreateConsoleCanvas(int width, int height) noexcept;
// Destroys the process's canvas; false (and nothing happens) for any other pointer.
VYN_API bool vynDestroyConsoleCanvas(VynConsoleCanvas* canvas) noexcept;
// The process's canvas, or null.
VYN_API VynConsoleCanvas* vynConsoleCanvas() noexcept;

// Drawing on the process's canvas; nothing when there is none.
void vynConsoleSetPixel(int x, int y, uint32_t color) noexcept;
void vynConsoleLine(int x1, int y1, int x2, int y2, uint32_t color) noexcept;

class VYN_API VynConsoleCanvas {
  public:
    VynConsoleCanvas(const VynConsoleCanvas&) = delete;
    VynConsoleCanvas& operator=(const VynConsoleCanvas&) = delete;

    int width() const noexcept { return _width; }
    int height() const noexcept { return _height; }

    // The colour at (x, y), or kNoPixel outside the canvas.
    static constexpr uint32_t kNoPixel = 0xFFFFFFFFu;
    uint32_t pixel(int x, int y) const noexcept;
    // Copies the pixels row by row from the top into out, at most count of them; the
    // number copied.
    std::size_t copyPixels(uint32_t* out, std::size_t count) const noexcept;

    void setPixel(int x, int y, uint32_t color) noexcept;
    void line(int x1, int y1, int x2, int y2, uint32_t color) noexcept;
    void clear(uint32_t color) noexcept;

    // Writes the canvas as an 8-bit RGB PNG file at a UTF-8 path. False with the
    // reason in error (when given) if the file cannot be written; no partial file is
    // left behind then.
    bool savePng(const char* path, std::string* error = nullptr) const;

  private:
    friend VynConsoleCanvas* vynCreateConsoleCanvas(int, int) noexcept;
    friend bool vynDestroyConsoleCanvas(VynConsoleCanvas*) noexcept;
    friend void vynConsoleSetPixel(int, int, uint32_t) noexcept;
    friend void vynConsoleLine(int, int, int, int, uint32_t) noexcept;

    VynConsoleCanvas(int width, int height, uint32_t* pixels) noexcept
        : _width(width), _height(height), _pixels(pixels) {}
    ~VynConsoleCanvas();

    // The drawing itself, with the canvas lock held by the caller.
    void plot(int x, int y, uint32_t color) noexcept;
    void drawLine(int x1, int y1, int x2, int y2, uint32_t color) noexcept;

    int _width;
    int _height;
    uint32_t* _pixels;
};
