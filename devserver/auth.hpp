#pragma once
// Accounts: the rules for names and passwords, slow salted password hashes, bearer tokens that are
// stored only as hashes, and the limiter that slows down password guessing.

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/clock.hpp"
#include "internal/base/error.hpp"

namespace kyt::devserver {

// 2–15 characters, each a Chinese or Latin letter, a digit, "_" or "-".
bool ValidName(std::string_view name);
// 8–72 characters of valid UTF-8.
bool ValidPassword(std::string_view password);
// The form of a name under which it must be unique (Latin letters in lower case).
std::string NameKey(std::string_view name);

// scrypt cost: N = 2^logN, r, p. The default is a strong setting; tests may pass a cheap one.
struct HashCost {
  int logN = 17;
  int r = 8;
  int p = 1;
};

// "scrypt$logN$r$p$salt$key" with a fresh 16-byte salt (Base64 parts).
Result<std::string> HashPassword(std::string_view password, HashCost cost);
// True when `password` matches a stored hash (compared in constant time).
bool VerifyPassword(std::string_view password, std::string_view stored);

// A fresh bearer token: 32 random bytes as 64 hexadecimal digits.
Result<std::string> NewToken();
// The form a token is stored in: SHA-256, hexadecimal.
std::string TokenHash(std::string_view token);

// Counts events per key within a sliding window. Thread safety: all members from any thread.
class Limiter {
 public:
  Limiter(int max, std::chrono::seconds window) : max_(max), window_(window) {}
  // 0 when another event is allowed now, else the whole seconds until one is.
  int64_t RetryAfter(const std::string& key, Time now);
  void Note(const std::string& key, Time now);
  void Forget(const std::string& key);

 private:
  void prune(std::deque<Time>& q, Time now) const;
  std::mutex mu_;
  int max_;
  std::chrono::seconds window_;
  std::map<std::string, std::deque<Time>> events_;
};

}  // namespace kyt::devserver
