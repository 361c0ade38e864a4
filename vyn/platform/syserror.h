#pragma once

// The last error of the calling thread: the errno of the last failing platform call
// made for a script (loading a library, looking up a function, a foreign call).

#include <cstdint>
#include <string>

uint32_t vynLastError() noexcept;
void vynSetLastError(uint32_t code) noexcept;
// The system's text for an error code, UTF-8, as strerror_r gives it.
std::string vynSystemErrorText(uint32_t code);
