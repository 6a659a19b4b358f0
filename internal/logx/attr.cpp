/*
 * Renders log attributes as JSON fragments of the form `,"key":value`. AppendAttr skips empty
 * groups and masks values under credential-like keys, appendValue dispatches on the variant and
 * renders groups as nested objects through AppendAttrs, and AppendJSONString escapes text, copying
 * only well-formed UTF-8 sequences found by utf8Len and replacing each byte that starts no valid
 * sequence with U+FFFD.
 */
#include "internal/logx/attr.hpp"

#include <cmath>

#include "internal/base/strings.hpp"

namespace kyt::logx {

namespace {

// Compared with the whole lower-cased key: "Password" matches, "passwords" does not.
constexpr std::string_view kSensitive[] = {
    "token",  "password", "passwd",      "pwd",           "secret", "session_key", "sessionkey",
    "api_key", "apikey",  "private_key", "authorization", "cookie", "set-cookie",
};
// A key ending in one of these is sensitive too, so "refresh_token" is masked while "tokens" is
// not.
constexpr std::string_view kSensitiveSuffixes[] = {"_token", "_password", "_secret"};

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start one.
size_t utf8Len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // The bounds check makes a sequence cut off at the end of the text return 0 instead of reading
  // past it.
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, so the range begins at
  // 0xC2.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  // Continuation bytes and 0xF5 through 0xFF never start a sequence.
  return 0;
}

// Declared ahead because AppendAttr calls it and its group case calls back into AppendAttrs.
void appendValue(std::string& out, const Attr::Value& v);

}  // namespace

void AppendAttr(std::string& out, const Attr& a) {
  if (const auto* g = std::get_if<Group>(&a.value); g && g->empty()) return;  // empty groups vanish
  out += ',';
  AppendJSONString(out, a.key);
  out += ':';
  // Redaction looks only at the key, so a group under a sensitive key is hidden whole, and keys
  // inside groups are checked again through AppendAttrs.
  if (SensitiveKey(a.key)) {
    out += "\"[REDACTED]\"";
  } else {
    appendValue(out, a.value);
  }
}

namespace {

void appendValue(std::string& out, const Attr::Value& v) {
  struct Visitor {
    std::string& out;
    void operator()(const std::string& s) const { AppendJSONString(out, s); }
    void operator()(int64_t i) const { fmt::format_to(std::back_inserter(out), "{}", i); }
    void operator()(uint64_t u) const { fmt::format_to(std::back_inserter(out), "{}", u); }
    // JSON has no NaN or infinity, so these are written as strings.
    void operator()(double d) const {
      if (std::isnan(d)) {
        out += "\"NaN\"";
      } else if (std::isinf(d)) {
        out += d > 0 ? "\"+Inf\"" : "\"-Inf\"";
      } else {
        fmt::format_to(std::back_inserter(out), "{}", d);
      }
    }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(const std::vector<std::string>& list) const {
      out += '[';
      for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        AppendJSONString(out, list[i]);
      }
      out += ']';
    }
    void operator()(const Group& g) const {
      std::string inner;
      AppendAttrs(inner, g);
      out += '{';
      // AppendAttrs starts every attribute with a comma; skipping byte 0 turns `,"a":1,"b":2` into
      // `"a":1,"b":2`.
      if (!inner.empty()) out.append(inner, 1);  // drop the leading comma
      out += '}';
    }
  };
  std::visit(Visitor{out}, v);
}

}  // namespace

bool SensitiveKey(std::string_view key) {
  std::string lower = ToLowerASCII(key);
  for (auto s : kSensitive) {
    if (lower == s) return true;
  }
  for (auto s : kSensitiveSuffixes) {
    if (lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0) return true;
  }
  return false;
}

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += '\\';
      switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        default:
          out += "u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
      }
      ++i;
      continue;
    }
    size_t n = utf8Len(s, i);
    if (n == 0) {
      // Only one byte is replaced before the scan resumes, so E2 80 followed by 'A' yields two
      // replacements and then 'A'.
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; keep them escaped.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // E2 80 A8 is U+2028 and E2 80 A9 is U+2029; masking the low bit let both through the check
      // above.
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

void AppendAttrs(std::string& out, const std::vector<Attr>& attrs) {
  for (const auto& a : attrs) AppendAttr(out, a);
}

}  // namespace kyt::logx
