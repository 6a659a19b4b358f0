#pragma once
// Hexadecimal and standard Base64 (RFC 4648, with padding) over byte strings.

#include <string>
#include <string_view>

#include "internal/base/error.hpp"

namespace kyt {

// Lower-case hexadecimal digits of `bytes`.
std::string HexEncode(std::string_view bytes);
// The bytes of an even-length text of hexadecimal digits (either case); fails on anything else.
Result<std::string> HexDecode(std::string_view text);

// Standard Base64 with "=" padding.
std::string Base64Encode(std::string_view bytes);
// Decodes standard Base64 with the padding it needs; fails on other characters, missing padding or
// non-zero trailing bits.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace kyt
