#pragma once
// Attributes of log lines: a key and a value that is a text, a number, a flag or a group.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/base/error.hpp"

namespace kyt::logx {

struct Attr;
using Group = std::vector<Attr>;

// One attribute. Texts may hold any bytes; the line writer makes them valid JSON.
struct Attr {
  using Value = std::variant<std::string, int64_t, uint64_t, double, bool, Group, std::vector<std::string>>;

  std::string key;
  Value value;

  Attr(std::string_view k, std::string_view v) : key(k), value(std::string(v)) {}
  Attr(std::string_view k, const char* v) : key(k), value(std::string(v ? v : "")) {}
  Attr(std::string_view k, const std::string& v) : key(k), value(v) {}
  Attr(std::string_view k, const Error& e) : key(k), value(e.Text()) {}
  Attr(std::string_view k, bool v) : key(k), value(v) {}
  Attr(std::string_view k, double v) : key(k), value(v) {}
  template <std::signed_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Attr(std::string_view k, T v) : key(k), value(static_cast<int64_t>(v)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Attr(std::string_view k, T v) : key(k), value(static_cast<uint64_t>(v)) {}
  Attr(std::string_view k, Group g) : key(k), value(std::move(g)) {}
  // A list of texts, written as a JSON array.
  Attr(std::string_view k, std::vector<std::string> list) : key(k), value(std::move(list)) {}
};

// True when values under `key` must never be written (credentials and the like).
bool SensitiveKey(std::string_view key);

// Appends `text` to `out` as a JSON string: quotes, escapes, and U+FFFD for bytes that are not UTF-8.
void AppendJSONString(std::string& out, std::string_view text);

// Appends `,"key":value` for one attribute (nothing for an empty group), redacting a sensitive value.
void AppendAttr(std::string& out, const Attr& attr);
// Appends `,"key":value` for each attribute, with sensitive values replaced by "[REDACTED]".
void AppendAttrs(std::string& out, const std::vector<Attr>& attrs);

}  // namespace kyt::logx
