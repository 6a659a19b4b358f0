/*
 * Implements the account helpers. Names and passwords are measured in code points by a strict
 * UTF-8 decoder. Passwords are hashed with OpenSSL scrypt into a "scrypt$logN$r$p$salt$key"
 * string, and VerifyPassword parses those parts, bounds the costs, recomputes the key and compares
 * it. Tokens are random hex, stored as SHA-256 hex. Limiter keeps one deque of event times per key
 * under a single mutex; each call prunes entries that have left the window before using them.
 */
#include "devserver/auth.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <charconv>
#include <vector>

#include "internal/base/encoding.hpp"
#include "internal/base/random.hpp"
#include "internal/base/strings.hpp"

namespace kyt::devserver {

namespace {

// Decodes one UTF-8 code point at s[i]; returns its length, or 0 when the bytes are not UTF-8.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // The bounds check makes a truncated sequence at the end of s return 0 instead of reading past
  // it.
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // Lead bytes C0 and C1 are excluded because they can only encode overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
    cp = (c & 0x1F) << 6 | (b(i + 1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
    cp = (c & 0x0F) << 12 | (b(i + 1) & 0x3F) << 6 | (b(i + 2) & 0x3F);
    // Rejects overlong three-byte forms and the UTF-16 surrogate range.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    cp = (c & 0x07) << 18 | (b(i + 1) & 0x3F) << 12 | (b(i + 2) & 0x3F) << 6 | (b(i + 3) & 0x3F);
    // Rejects overlong four-byte forms and values above U+10FFFF; lead bytes up to F4 can still
    // reach such values.
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

// The code points of `s`, or false when it is not UTF-8.
bool codePoints(std::string_view s, std::vector<char32_t>& out) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decode(s, i, cp);
    if (n == 0) return false;
    out.push_back(cp);
    i += n;
  }
  return true;
}

bool chineseLetter(char32_t c) {
  // Accepts the CJK Unified Ideographs, Extension A, the Compatibility Ideographs and the
  // supplementary ideographic planes up to U+2FA1F.
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FA1F);
}

Result<std::string> scrypt(std::string_view password, std::string_view salt, int logN, int r, int p) {
  std::string key(32, '\0');
  uint64_t n = uint64_t{1} << logN;
  // scrypt needs about 128·N·r·p bytes, so 64 MiB of headroom is added. With the default cost,
  // 128·131072·8·1 is 128 MiB, so maxmem is 192 MiB.
  uint64_t maxmem = 128 * n * static_cast<uint64_t>(r) * static_cast<uint64_t>(p) + (64u << 20);
  if (EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                     salt.size(), n, static_cast<uint64_t>(r), static_cast<uint64_t>(p), maxmem,
                     reinterpret_cast<unsigned char*>(key.data()), key.size()) != 1) {
    return Fail("devserver: scrypt failed");
  }
  return key;
}

}  // namespace

bool ValidName(std::string_view name) {
  std::vector<char32_t> cps;
  // Counts code points, not bytes: "张三" is 6 bytes but 2 characters, so it passes.
  if (!codePoints(name, cps) || cps.size() < 2 || cps.size() > 15) return false;
  for (char32_t c : cps) {
    // Only ASCII letters count as Latin, so "ÀB" is rejected.
    bool latin = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!latin && !chineseLetter(c)) return false;
  }
  return true;
}

bool ValidPassword(std::string_view password) {
  std::vector<char32_t> cps;
  return codePoints(password, cps) && cps.size() >= 8 && cps.size() <= 72;
}

std::string NameKey(std::string_view name) {
  // Only ASCII is lowered; UTF-8 bytes of Chinese characters pass through unchanged.
  return ToLowerASCII(name);
}

Result<std::string> HashPassword(std::string_view password, HashCost cost) {
  std::string salt(16, '\0');
  TRY(SecureRandom(salt.data(), salt.size()));
  auto key = TRY(scrypt(password, salt, cost.logN, cost.r, cost.p));
  return fmt::format("scrypt${}${}${}${}${}", cost.logN, cost.r, cost.p, Base64Encode(salt), Base64Encode(key));
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    auto dollar = stored.find('$', start);
    // On the last part, dollar is npos, so substr takes the rest of the string.
    parts.push_back(stored.substr(start, dollar - start));
    if (dollar == std::string_view::npos) break;
    start = dollar + 1;
  }
  // Exactly six parts are required, so a stray "$" anywhere fails.
  if (parts.size() != 6 || parts[0] != "scrypt") return false;
  int v[3];
  for (int i = 0; i < 3; ++i) {
    auto part = parts[1 + i];
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v[i]);
    if (ec != std::errc() || end != part.data() + part.size()) return false;
  }
  // Bounds the costs a stored string may demand before they reach the shift and the scrypt call;
  // "scrypt$99$…" is refused here.
  if (v[0] < 1 || v[0] > 22 || v[1] < 1 || v[1] > 32 || v[2] < 1 || v[2] > 16) return false;
  auto salt = Base64Decode(parts[4]);
  auto want = Base64Decode(parts[5]);
  // A 32-byte key keeps the 32-byte constant-time compare within both buffers.
  if (!salt || !want || want->size() != 32) return false;
  auto got = scrypt(password, *salt, v[0], v[1], v[2]);
  return got && CRYPTO_memcmp(got->data(), want->data(), 32) == 0;
}

Result<std::string> NewToken() {
  std::string raw(32, '\0');
  TRY(SecureRandom(raw.data(), raw.size()));
  return HexEncode(raw);
}

std::string TokenHash(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

void Limiter::prune(std::deque<Time>& q, Time now) const {
  while (!q.empty() && q.front() + window_ <= now) q.pop_front();
}

int64_t Limiter::RetryAfter(const std::string& key, Time now) {
  std::lock_guard lock(mu_);
  auto it = events_.find(key);
  if (it == events_.end()) return 0;
  prune(it->second, now);
  if (static_cast<int>(it->second.size()) < max_) return 0;
  auto wait = it->second.front() + window_ - now;
  // Rounds up and never returns 0 while blocked. With events at 0, 1 and 2 s, max 3, window 60 s
  // and now 10 s, the wait is 0+60−10 = 50 s.
  auto secs = std::chrono::ceil<std::chrono::seconds>(wait).count();
  return secs < 1 ? 1 : secs;
}

void Limiter::Note(const std::string& key, Time now) {
  std::lock_guard lock(mu_);
  // Only Note creates an entry, so RetryAfter on unknown keys does not grow the map. Note itself
  // never refuses an event.
  auto& q = events_[key];
  prune(q, now);
  q.push_back(now);
}

void Limiter::Forget(const std::string& key) {
  std::lock_guard lock(mu_);
  events_.erase(key);
}

}  // namespace kyt::devserver
