#include "vyn/platform/canvas.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "vyn/core/config.h"
#include "vyn/platform/png_file.h"

namespace {

// One lock for the process's canvas slot and the pixels of the canvas in it: a drawing
// holds it from finding the canvas to its last pixel, so destroying never races one.
std::mutex& canvasLock() {
    static std::mutex lock;
    return lock;
}

VynConsoleCanvas* gCanvas = nullptr;

// Only red, green and blue; the high byte of a colour value is ignored.
constexpr uint32_t kColorMask = 0x00FFFFFFu;

struct RowSource {
    const uint32_t* pixels;
    uint32_t width;
};

void fillRgbRow(void* context, uint32_t y, uint8_t* rgb) {
    const auto* src = static_cast<const RowSource*>(context);
    const uint32_t* p = src->pixels + static_cast<std::size_t>(y) * src->width;
    for (uint32_t x = 0; x < src->width; ++x) {
        uint32_t c = p[x];
        *rgb++ = static_cast<uint8_t>(c);
        *rgb++ = static_cast<uint8_t>(c >> 8);
        *rgb++ = static_cast<uint8_t>(c >> 16);
    }
}

} // namespace

VynConsoleCanvas::~VynConsoleCanvas() {
    std::free(_pixels);
}

void VynConsoleCanvas::plot(int x, int y, uint32_t color) noexcept {
    if (x < 0 || y < 0 || x >= _width || y >= _height) return;
    _pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(_width) +
            static_cast<std::size_t>(x)] = color;
}

uint32_t VynConsoleCanvas::pixel(int x, int y) const noexcept {
    std::lock_guard<std::mutex> hold(canvasLock());
    if (x < 0 || y < 0 || x >= _width || y >= _height) return kNoPixel;
    return _pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(_width) +
                   static_cast<std::size_t>(x)];
}

std::size_t VynConsoleCanvas::copyPixels(uint32_t* out, std::size_t count) const noexcept {
    if (out == nullptr) return 0;
    std::lock_guard<std::mutex> hold(canvasLock());
    std::size_t total = static_cast<std::size_t>(_width) * static_cast<std::size_t>(_height);
    if (count > total) count = total;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = _pixels[i];
    return count;
}

void VynConsoleCanvas::setPixel(int x, int y, uint32_t color) noexcept {
    std::lock_guard<std::mutex> hold(canvasLock());
    plot(x, y, color & kColorMask);
}

void VynConsoleCanvas::line(int x1, int y1, int x2, int y2, uint32_t color) noexcept {
    std::lock_guard<std::mutex> hold(canvasLock());
    drawLine(x1, y1, x2, y2, color);
}

void VynConsoleCanvas::drawLine(int x1, int y1, int x2, int y2, uint32_t color) noexcept {
    color &= kColorMask;
    // The integer line with one pixel per step along the longer axis; the end point is
    // where the steps stop, so it is not drawn. Coordinates are 16-bit on the way in,
    // so a line has at most 65535 steps and the error term stays far inside int.
    int dx = std::abs(x2 - x1);
    int dy = -std::abs(y2 - y1);
    int sx = x1 < x2 ? 1 : -1;
    int sy = y1 < y2 ? 1 : -1;
    int steps = dx > -dy ? dx : -dy;
    int err = dx + dy;
    int x = x1;
    int y = y1;
    bool inside = x1 >= 0 && y1 >= 0 && x2 >= 0 && y2 >= 0 && x1 < _width && x2 < _width &&
                  y1 < _height && y2 < _height;
    uint32_t* pixels = _pixels;
    std::size_t w = static_cast<std::size_t>(_width);
    // Both coordinates move monotonically, so the pixels inside the canvas are one run
    // of steps: once a clipped line has left the canvas it does not come back.
    bool entered = false;
    for (int i = 0; i < steps; ++i) {
        if (inside) {
            pixels[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] = color;
        } else if (x >= 0 && y >= 0 && x < _width && y < _height) {
            pixels[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] = color;
            entered = true;
        } else if (entered) {
            break;
        }
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void VynConsoleCanvas::clear(uint32_t color) noexcept {
    std::lock_guard<std::mutex> hold(canvasLock());
    std::size_t total = static_cast<std::size_t>(_width) * static_cast<std::size_t>(_height);
    for (std::size_t i = 0; i < total; ++i)
        _pixels[i] = color & kColorMask;
}

bool VynConsoleCanvas::savePng(const char* path, std::string* error) const {
    std::lock_guard<std::mutex> hold(canvasLock());
    RowSource source{_pixels, static_cast<uint32_t>(_width)};
    return vynWritePngRgb(path, static_cast<uint32_t>(_width), static_cast<uint32_t>(_height),
                          fillRgbRow, &source, error);
}

bool vynConsoleCanvasSizeValid(long long width, long long height) noexcept {
    if (width < 1 || height < 1 || width > kVynCanvasMaxSide || height > kVynCanvasMaxSide)
        return false;
    return width * height <= kVynCanvasMaxPixels;
}

VynConsoleCanvas* vynCreateConsoleCanvas(int width, int height) noexcept {
    if (!vynConsoleCanvasSizeValid(width, height)) return nullptr;
    std::lock_guard<std::mutex> hold(canvasLock());
    if (gCanvas != nullptr) return nullptr;
    std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Zeroed memory is a black canvas.
    auto* pixels = static_cast<uint32_t*>(std::calloc(total, sizeof(uint32_t)));
    if (pixels == nullptr) return nullptr;
    gCanvas = new (std::nothrow) VynConsoleCanvas(width, height, pixels);
    if (gCanvas == nullptr) std::free(pixels);
    return gCanvas;
}

bool vynDestroyConsoleCanvas(VynConsoleCanvas* canvas) noexcept {
    std::lock_guard<std::mutex> hold(canvasLock());
    if (canvas == nullptr || canvas != gCanvas) return false;
    delete gCanvas;
    gCanvas = nullptr;
    return true;
}

VynConsoleCanvas* vynConsoleCanvas() noexcept {
    std::lock_guard<std::mutex> hold(canvasLock());
    return gCanvas;
}

void vynConsoleSetPixel(int x, int y, uint32_t color) noexcept {
    std::lock_guard<std::mutex> hold(canvasLock());
    if (gCanvas != nullptr) gCanvas->plot(x, y, color & kColorMask);
}

void vynConsoleLine(int x1, int y1, int x2, int y2, uint32_t color) noexcept {
    std::lock_guard<std::mutex> hold(canvasLock());
    if (gCanvas != nullptr) gCanvas->drawLine(x1, y1, x2, y2, color);
}
