#pragma once
// Environment variables as UTF-8 text on every system.

#include <optional>
#include <string>

namespace kyt {

// The value of environment variable `name`, or nothing when it is not set.
std::optional<std::string> Getenv(const char* name);

}  // namespace kyt
