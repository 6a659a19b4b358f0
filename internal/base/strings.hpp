#pragma once
// Small text helpers for ASCII-only rules (header names, keys, commands); other bytes pass unchanged.

#include <string>
#include <string_view>

namespace kyt {

// True when `a` and `b` are equal with ASCII letters compared without regard to case.
bool EqualFold(std::string_view a, std::string_view b);
// `s` with ASCII letters in lower case.
std::string ToLowerASCII(std::string_view s);
// `s` without leading and trailing ASCII white space.
std::string_view TrimSpace(std::string_view s);

}  // namespace kyt
