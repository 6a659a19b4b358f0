// Small text formats from outside: RFC 3339 instants, Base64, hex, and log attribute values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/clock.hpp"
#include "internal/base/encoding.hpp"
#include "internal/logx/attr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto t = kyt::ParseRFC3339(text)) {
    if (kyt::ParseRFC3339(kyt::FormatRFC3339(*t)).value() != *t) __builtin_trap();
  }
  if (auto b = kyt::Base64Decode(text)) {
    if (kyt::Base64Encode(*b) != text) __builtin_trap();
  }
  if (auto h = kyt::HexDecode(text)) {
    if (kyt::HexDecode(kyt::HexEncode(*h)).value() != *h) __builtin_trap();
  }
  // Any bytes make a valid JSON string.
  std::string out;
  kyt::logx::AppendJSONString(out, text);
  if (nlohmann::json::parse(out, nullptr, false).is_discarded()) __builtin_trap();
  return 0;
}
