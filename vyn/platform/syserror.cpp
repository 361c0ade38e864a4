#include "vyn/platform/syserror.h"

#include <string.h>

namespace {

thread_local uint32_t tLastError = 0;

// strerror_r comes in two forms; both are handled so that the build does not depend
// on which one the C library declares.
[[maybe_unused]] const char* errorText(int result, const char* buffer) {
    return result == 0 ? buffer : "";
}
[[maybe_unused]] const char* errorText(const char* result, const char* /*buffer*/) {
    return result != nullptr ? result : "";
}

} // namespace

uint32_t vynLastError() noexcept {
    return tLastError;
}

void vynSetLastError(uint32_t code) noexcept {
    tLastError = code;
}

std::string vynSystemErrorText(uint32_t code) {
    char buffer[256] = {};
    return errorText(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
}
