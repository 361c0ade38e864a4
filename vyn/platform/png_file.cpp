/*
 * Streams an image to disk one row at a time through a single row buffer. vynWritePngRgb owns the
 * file and the buffer and lends them to encode through a PngJob, which also carries the error text
 * back. Errors inside libpng jump to encode's setjmp, and the outer function then closes the file,
 * deletes it and picks the message to report.
 */
#include "vyn/platform/png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct PngJob {
    std::FILE* file;
    uint32_t width;
    uint32_t height;
    VynPngRowFiller fill;
    void* context;
    uint8_t* row;
    char message[256];
};

void onPngError(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message);
    // libpng requires that an error handler does not return, so the message is copied into the job
    // before the jump.
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// libpng reports errors by a long jump back into this function, so it holds nothing
// that needs a destructor.
bool encode(PngJob& job) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, onPngError, onPngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Must be set before the first libpng call that can fail below, since the error handler jumps
    // here. Both structs exist by now, so one call frees them.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, job.file);
    png_set_IHDR(png, info, job.width, job.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < job.height; ++y) {
        job.fill(job.context, y, job.row);
        png_write_row(png, job.row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool failWith(std::string* error, const char* reason) {
    if (error != nullptr) *error = reason;
    return false;
}

} // namespace

bool vynWritePngRgb(const char* path, uint32_t width, uint32_t height, VynPngRowFiller fill,
                    void* context, std::string* error) {
    if (path == nullptr || *path == 0) return failWith(error, "no file name");
    if (width == 0 || height == 0 || fill == nullptr) return failWith(error, "empty image");
    // Widened before multiplying, so a large width cannot wrap in 32 bits. The vector lives here,
    // outside the function the jump leaves.
    std::vector<uint8_t> row(static_cast<std::size_t>(width) * 3);
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return failWith(error, std::strerror(errno));
    PngJob job{file, width, height, fill, context, row.data(), {}};
    errno = 0;
    bool ok = encode(job);
    // Saved at once, because fflush and fclose may change errno before the message is chosen.
    int writeErrno = errno;
    if (ok && std::fflush(file) != 0) {
        ok = false;
        writeErrno = errno;
        std::snprintf(job.message, sizeof job.message, "%s", std::strerror(writeErrno));
    }
    // Closed on every path, but a close error is reported only if nothing failed earlier, which
    // keeps the first reason.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        std::snprintf(job.message, sizeof job.message, "%s", std::strerror(errno));
    }
    if (ok) return true;
    std::remove(path);
    // libpng's own text for a failed write says little; the system's says why.
    if (job.message[0] == 0 || std::strcmp(job.message, "Write Error") == 0)
        std::snprintf(job.message, sizeof job.message, "%s",
                      writeErrno != 0 ? std::strerror(writeErrno) : "cannot encode the image");
    return failWith(error, job.message);
}
