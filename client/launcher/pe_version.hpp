#pragma once
// The file version of a Windows executable or DLL, read from the PE image's version resource, so
// that a game folder can be checked on any system.

#include <string>
#include <string_view>

#include "internal/base/error.hpp"

namespace kyt::launcher {

// The fixed file version of the PE image `bytes` as "a.b.c.d"; fails with "not a PE file" or
// "no version resource". Never reads outside `bytes`.
[[nodiscard]] Result<std::string> PEFileVersion(std::string_view bytes);

}  // namespace kyt::launcher
