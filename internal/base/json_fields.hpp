#pragma once
// The JSON field tables of records: each record lists its members once, and the generic reader and
// writer here do the rest (names matched without regard to case, unknown members ignored, missing
// ones left zero, null lists empty, declared order, omit-when-empty, RFC 3339 instants).
//
//   struct Team {
//     std::string Name;
//     int64_t Seats = 0;
//     static constexpr auto JsonFields() {
//       return std::tuple{json::Field{"name", &Team::Name}, json::Field{"seats", &Team::Seats}};
//     }
//   };

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/clock.hpp"
#include "internal/base/strings.hpp"
#include "internal/base/error.hpp"

namespace kyt::json {

using Json = nlohmann::json;           // what is read
using OJson = nlohmann::ordered_json;  // what is written: members in declared order

enum class Omit { Never, Empty, NullWhenEmpty };
inline constexpr Omit OmitEmpty = Omit::Empty;
// An empty value is written as null (a list with no entries, say).
inline constexpr Omit NullWhenEmpty = Omit::NullWhenEmpty;

// One member of a record: its JSON name, the field, and how an empty value is written.
template <class C, class M>
struct Field {
  std::string_view name;
  M C::*member;
  bool omitEmpty = false;
  bool nullEmpty = false;
  constexpr Field(std::string_view n, M C::*m, Omit omit = Omit::Never)
      : name(n), member(m), omitEmpty(omit == Omit::Empty), nullEmpty(omit == Omit::NullWhenEmpty) {}
};

// A record is a struct with a static JsonFields() returning a tuple of Field.
template <class T>
concept Record = requires { T::JsonFields(); };

// Where reading failed ("members[2].seat") and why ("want integer, got string").
struct ReadError {
  std::string path;
  std::string what;
};

template <class T, class = void>
struct Codec;

namespace detail {

bool wrongType(const Json& j, std::string_view want, ReadError& err);
void prefixIndex(ReadError& err, size_t index);
void prefixMember(ReadError& err, std::string_view name);
Error toError(const ReadError& err);

template <class T>
bool readInteger(const Json& j, T& v, ReadError& err) {
  if (j.is_number_unsigned()) {
    auto u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      err.what = fmt::format("number {} out of range", u);
      return false;
    }
    v = static_cast<T>(u);
    return true;
  }
  if (j.is_number_integer()) {
    auto i = j.get<int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
        err.what = fmt::format("number {} out of range", i);
        return false;
      }
    } else {
      if (i < 0 || static_cast<uint64_t>(i) > std::numeric_limits<T>::max()) {
        err.what = fmt::format("number {} out of range", i);
        return false;
      }
    }
    v = static_cast<T>(i);
    return true;
  }
  return wrongType(j, "integer", err);
}

template <class Tuple, class Fn>
void forEachField(const Tuple& fields, Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, fields);
}

}  // namespace detail

template <>
struct Codec<std::string> {
  static bool Read(const Json& j, std::string& v, ReadError& err) {
    if (j.is_null()) return true;
    if (!j.is_string()) return detail::wrongType(j, "string", err);
    v = j.get_ref<const std::string&>();
    return true;
  }
  static OJson Write(const std::string& v) { return v; }
  static bool Empty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  static bool Read(const Json& j, bool& v, ReadError& err) {
    if (j.is_null()) return true;
    if (!j.is_boolean()) return detail::wrongType(j, "boolean", err);
    v = j.get<bool>();
    return true;
  }
  static OJson Write(bool v) { return v; }
  static bool Empty(bool v) { return !v; }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static bool Read(const Json& j, T& v, ReadError& err) {
    if (j.is_null()) return true;
    return detail::readInteger(j, v, err);
  }
  static OJson Write(T v) { return v; }
  static bool Empty(T v) { return v == 0; }
};

template <>
struct Codec<double> {
  static bool Read(const Json& j, double& v, ReadError& err) {
    if (j.is_null()) return true;
    if (!j.is_number()) return detail::wrongType(j, "number", err);
    v = j.get<double>();
    return true;
  }
  static OJson Write(double v) { return v; }
  static bool Empty(double v) { return v == 0; }
};

template <>
struct Codec<Time> {
  static bool Read(const Json& j, Time& v, ReadError& err);
  static OJson Write(Time v) { return FormatRFC3339(v); }
  static bool Empty(Time v) { return v == Time{}; }
};

// Raw JSON, kept as it came.
template <>
struct Codec<Json> {
  static bool Read(const Json& j, Json& v, ReadError&) {
    v = j;
    return true;
  }
  static OJson Write(const Json& v) { return OJson(v); }
  static bool Empty(const Json& v) { return v.is_null(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool Read(const Json& j, std::vector<T>& v, ReadError& err) {
    v.clear();
    if (j.is_null()) return true;
    if (!j.is_array()) return detail::wrongType(j, "array", err);
    v.resize(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      if (!Codec<T>::Read(j[i], v[i], err)) {
        detail::prefixIndex(err, i);
        return false;
      }
    }
    return true;
  }
  static OJson Write(const std::vector<T>& v) {
    OJson out = OJson::array();
    for (const auto& e : v) out.push_back(Codec<T>::Write(e));
    return out;
  }
  static bool Empty(const std::vector<T>& v) { return v.empty(); }
};

// A fixed number of entries: always written whole; a shorter list read leaves the rest as they
// were (zero), entries beyond the size are ignored.
template <class T, size_t N>
struct Codec<std::array<T, N>> {
  static bool Read(const Json& j, std::array<T, N>& v, ReadError& err) {
    if (j.is_null()) return true;
    if (!j.is_array()) return detail::wrongType(j, "array", err);
    for (size_t i = 0; i < N && i < j.size(); ++i) {
      if (!Codec<T>::Read(j[i], v[i], err)) {
        detail::prefixIndex(err, i);
        return false;
      }
    }
    return true;
  }
  static OJson Write(const std::array<T, N>& v) {
    OJson out = OJson::array();
    for (const auto& e : v) out.push_back(Codec<T>::Write(e));
    return out;
  }
  static bool Empty(const std::array<T, N>&) { return false; }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static bool Read(const Json& j, std::map<std::string, T>& v, ReadError& err) {
    v.clear();
    if (j.is_null()) return true;
    if (!j.is_object()) return detail::wrongType(j, "object", err);
    for (const auto& [key, value] : j.items()) {
      if (!Codec<T>::Read(value, v[key], err)) {
        detail::prefixMember(err, key);
        return false;
      }
    }
    return true;
  }
  static OJson Write(const std::map<std::string, T>& v) {
    OJson out = OJson::object();
    for (const auto& [key, value] : v) out.emplace(key, Codec<T>::Write(value));
    return out;
  }
  static bool Empty(const std::map<std::string, T>& v) { return v.empty(); }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool Read(const Json& j, std::optional<T>& v, ReadError& err) {
    if (j.is_null()) {
      v.reset();
      return true;
    }
    T value{};
    if (!Codec<T>::Read(j, value, err)) return false;
    v = std::move(value);
    return true;
  }
  static OJson Write(const std::optional<T>& v) { return v ? Codec<T>::Write(*v) : OJson(nullptr); }
  static bool Empty(const std::optional<T>& v) { return !v.has_value(); }
};

template <Record T>
struct Codec<T> {
  static bool Read(const Json& j, T& v, ReadError& err) {
    if (j.is_null()) return true;
    if (!j.is_object()) return detail::wrongType(j, "object", err);
    constexpr auto fields = T::JsonFields();
    for (const auto& [key, value] : j.items()) {
      // An exact name wins over one that differs only in case.
      bool done = false, ok = true;
      auto tryField = [&](const auto& f, bool exact) {
        if (done) return;
        if (exact ? f.name != key : !EqualFold(f.name, key)) return;
        done = true;
        using M = std::remove_cvref_t<decltype(v.*(f.member))>;
        if (!Codec<M>::Read(value, v.*(f.member), err)) {
          detail::prefixMember(err, f.name);
          ok = false;
        }
      };
      detail::forEachField(fields, [&](const auto& f) { tryField(f, true); });
      detail::forEachField(fields, [&](const auto& f) { tryField(f, false); });
      if (!ok) return false;
    }
    return true;
  }
  static OJson Write(const T& v) {
    OJson out = OJson::object();
    detail::forEachField(T::JsonFields(), [&](const auto& f) {
      using M = std::remove_cvref_t<decltype(v.*(f.member))>;
      const M& m = v.*(f.member);
      if (f.omitEmpty && Codec<M>::Empty(m)) return;
      if (f.nullEmpty && Codec<M>::Empty(m)) {
        out.emplace(std::string(f.name), nullptr);
        return;
      }
      out.emplace(std::string(f.name), Codec<M>::Write(m));
    });
    return out;
  }
  static bool Empty(const T&) { return false; }
};

// Reads `j` into `out`; fails with a "json: " error naming the member when a type does not fit.
template <class T>
Status FromJson(const Json& j, T& out) {
  ReadError err;
  if (!Codec<T>::Read(j, out, err)) return Fail(detail::toError(err));
  return Ok();
}

// Parses JSON text; fails with a "json: " error on malformed text.
Result<Json> Parse(std::string_view text);

// Parses `text` and reads it as a T.
template <class T>
Result<T> Decode(std::string_view text) {
  auto j = TRY(Parse(text));
  T out{};
  TRY(FromJson(j, out));
  return out;
}

// The JSON value of `v`, members in declared order.
template <class T>
OJson ToJson(const T& v) {
  return Codec<T>::Write(v);
}

// Compact JSON text of a value; invalid UTF-8 in texts is replaced, never an error.
std::string Dump(const OJson& j);

// Compact JSON text of `v`.
template <class T>
std::string Encode(const T& v) {
  return Dump(ToJson(v));
}

}  // namespace kyt::json
