/*
 * Implements the out-of-line parts of the JSON field tables. These are the helpers that build
 * ReadError text and its member path, reading of RFC 3339 times, and parsing and dumping of text.
 */
#include "internal/base/json_fields.hpp"

#include "internal/base/strings.hpp"

namespace kyt::json {

namespace detail {

bool wrongType(const Json& j, std::string_view want, ReadError& err) {
  err.what = fmt::format("want {}, got {}", want, j.type_name());
  return false;
}

void prefixIndex(ReadError& err, size_t index) {
  // The path is built innermost first, as failures return outward. A failing seat gives "seat",
  // index 1 makes it "[1].seat", and member seats then makes "seats[1].seat".
  bool member = !err.path.empty() && err.path.front() != '[';
  err.path = fmt::format("[{}]{}{}", index, member ? "." : "", err.path);
}

void prefixMember(ReadError& err, std::string_view name) {
  if (err.path.empty() || err.path.front() == '[') {
    err.path = fmt::format("{}{}", name, err.path);
  } else {
    err.path = fmt::format("{}.{}", name, err.path);
  }
}

Error toError(const ReadError& err) {
  if (err.path.empty()) return Errorf("json: {}", err.what);
  return Errorf("json: member \"{}\": {}", err.path, err.what);
}

}  // namespace detail

bool Codec<Time>::Read(const Json& j, Time& v, ReadError& err) {
  if (j.is_null()) return true;
  if (!j.is_string()) return detail::wrongType(j, "RFC 3339 time text", err);
  auto t = ParseRFC3339(j.get_ref<const std::string&>());
  if (!t) {
    err.what = t.error().Text();
    return false;
  }
  v = *t;
  return true;
}

Result<Json> Parse(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, ..." without the bracketed tag.
    std::string_view what = e.what();
    // Keeps the text after the first "] " so the message starts at the library's own description.
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    return Fail("json: {}", what);
  }
}

// The replace handler swaps invalid UTF-8 for a replacement character instead of throwing.
std::string Dump(const OJson& j) { return j.dump(-1, ' ', false, OJson::error_handler_t::replace); }

}  // namespace kyt::json
