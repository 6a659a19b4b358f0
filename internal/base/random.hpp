#pragma once
// Bytes from the operating system's secure random source.

#include <cstddef>

#include "internal/base/error.hpp"

namespace kyt {

// Fills `n` bytes at `out` from the system's secure random source; fails only when the system does.
[[nodiscard]] Status SecureRandom(void* out, size_t n);

}  // namespace kyt
