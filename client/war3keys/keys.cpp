/*
 * Brings user-typed hotkeys into one canonical spelling. KeyName handles a single key, Spec
 * handles modifiers plus a key, and Normalized applies both to a whole Settings record. Conflicts,
 * Duplicates, Empty and NeedsPlugin each normalize a copy first, so "q" and " Q " compare equal
 * and invalid entries never count.
 */
#include "client/war3keys/keys.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "internal/base/strings.hpp"

namespace kyt::war3keys {

namespace {

// The named keys, shared in this order and spelling with the key plug-in.
constexpr std::string_view kNamedKeys[] = {
    "Space", "Tab",  "CapsLock", "Escape",    "Mouse4",    "Mouse5", "Grave", "Minus",  "Equals",
    "LBracket", "RBracket", "Backslash", "Semicolon", "Quote", "Comma", "Period", "Slash",
};

// Only uppercase letters match, so callers apply upper first.
bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// This only folds ASCII; other bytes such as the parts of "é" stay as they are and match nothing.
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string KeyName(std::string_view text) {
  const std::string t = upper(TrimSpace(text));
  // A single letter or digit is already canonical once uppercased.
  if (t.size() == 1 && (isLetter(t[0]) || isDigit(t[0]))) return t;
  // An F with one or two digits is a function key; a leading zero is kept, so "F01" stays "F01".
  if ((t.size() == 2 || t.size() == 3) && t[0] == 'F') {
    int value = 0;
    for (size_t i = 1; i < t.size(); ++i) {
      if (!isDigit(t[i])) return "";
      value = value * 10 + (t[i] - '0');
    }
    // F0 or F13 fall through to the table, which has no match, so the result is "".
    if (value >= 1 && value <= 12) return t;
  } else if (t.size() == 7 && t.starts_with("NUMPAD") && isDigit(t[6])) {
    return std::string("Numpad") + t[6];
  }
  for (auto name : kNamedKeys) {
    if (EqualFold(name, t)) return std::string(name);
  }
  return "";
}

// Every '+' splits, the last part is the key and the rest must be modifiers. For example,
// "Ctrl++A" leaves an empty modifier and "Ctrl+" an empty key, and both give "". Repeated
// modifiers collapse, and the output order is always Ctrl, Alt, Shift.
std::string Spec(std::string_view text) {
  std::string_view t = TrimSpace(text);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t plus = t.find('+', start);
    parts.push_back(t.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::string key = KeyName(parts.back());
  if (key.empty()) return "";
  bool ctrl = false, alt = false, shift = false;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string_view m = TrimSpace(parts[i]);
    if (EqualFold(m, "ctrl")) {
      ctrl = true;
    } else if (EqualFold(m, "alt")) {
      alt = true;
    } else if (EqualFold(m, "shift")) {
      shift = true;
    } else {
      return "";
    }
  }
  return std::string(ctrl ? "Ctrl+" : "") + (alt ? "Alt+" : "") + (shift ? "Shift+" : "") + key;
}

// Takes a copy, so the caller's record is unchanged. Invalid grid and item keys are emptied in
// place to keep their slot, while invalid mappings are removed.
Settings Normalized(Settings s) {
  for (auto& g : s.Grid) {
    std::string k = upper(TrimSpace(g));
    // Grid keys must be one letter; digits, F keys and named keys are emptied.
    g = k.size() == 1 && isLetter(k[0]) ? k : "";
  }
  for (auto& item : s.Items) item = Spec(item);
  std::vector<Mapping> kept;
  for (const auto& m : s.Map) {
    Mapping n{Spec(m.From), KeyName(m.To)};
    if (!n.From.empty() && !n.To.empty()) kept.push_back(std::move(n));
  }
  s.Map = std::move(kept);
  return s;
}

std::vector<std::string> Conflicts(const Settings& in) {
  const Settings s = Normalized(in);
  std::map<std::string, int> count;
  for (const auto& g : s.Grid) {
    if (!g.empty()) ++count[g];
  }
  for (const auto& i : s.Items) {
    if (!i.empty()) ++count[i];
  }
  // Normalized leaves no empty mapping source, so no check is needed here.
  for (const auto& m : s.Map) ++count[m.From];
  std::vector<std::string> out;
  for (const auto& [key, n] : count) {
    if (n > 1) out.push_back(key);  // std::map keeps byte order
  }
  return out;
}

std::vector<std::string> Duplicates(const Settings& in) {
  const Settings s = Normalized(in);
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& g : s.Grid) {
    if (g.empty()) continue;
    // Only the second use adds a key; a third use finds it already in the output.
    if (!seen.insert(g).second && std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
  }
  return out;
}

bool Empty(const Settings& in) {
  const Settings s = Normalized(in);
  // Only grid keys count; item keys and mappings do not.
  return std::all_of(s.Grid.begin(), s.Grid.end(), [](const std::string& g) { return g.empty(); });
}

bool NeedsPlugin(const Settings& in) {
  const Settings s = Normalized(in);
  // Grid keys alone never need the plug-in. A mapping dropped as invalid does not count either.
  return !s.Map.empty() || s.Probe ||
         std::any_of(s.Items.begin(), s.Items.end(), [](const std::string& i) { return !i.empty(); });
}

}  // namespace kyt::war3keys
