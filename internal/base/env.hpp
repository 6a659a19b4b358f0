#pragma once
// Environment variables as UTF-8 text on every system.

#include <optional>
#include <string>
#include <string_view>

namespace kyt {

// The value of environment variable `name`, or nothing when it is not set.
std::optional<std::string> Getenv(const char* name);

// Sets environment variable `name` to UTF-8 `value`, or removes it when `value` is nothing.
void Setenv(const char* name, std::optional<std::string_view> value);

}  // namespace kyt
