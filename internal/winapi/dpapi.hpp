#pragma once
// Data protection bound to the current Windows user (DPAPI). Windows only.

#include <string>

#include "internal/base/error.hpp"

namespace kyt::winapi {

// `plain` encrypted for the current user.
[[nodiscard]] Result<std::string> ProtectForUser(const std::string& plain);
// The plain bytes of data protected for the current user; fails on anything else.
[[nodiscard]] Result<std::string> UnprotectForUser(const std::string& data);

}  // namespace kyt::winapi
