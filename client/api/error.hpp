#pragma once
// The error record of a server reply whose status is not 2xx, carried inside a kyt::Error.

#include <cstdint>
#include <string>
#include <tuple>

#include "internal/base/error.hpp"
#include "internal/base/json_fields.hpp"

namespace kyt::api {

struct Error {
  int Status = 0;          // HTTP status of the reply
  std::string Code;        // "error" of the body, "http_error" when it has none
  std::string Msg;         // "msg" of the body, may be empty
  int64_t RetryAfter = 0;  // whole seconds of the Retry-After header, 0 when missing or not a number

  // "code (status): msg", or "code (status)" without a message.
  std::string Text() const;

  static constexpr auto JsonFields() {
    return std::tuple{json::Field{"error", &Error::Code}, json::Field{"msg", &Error::Msg}};
  }
};

// A kyt::Error carrying `e`, recovered with As<api::Error>.
kyt::Error MakeError(Error e);

// The server's error record inside `err`, or nullptr when the server did not answer with one.
inline const Error* ServerError(const kyt::Error& err) { return As<Error>(err); }

// The reason written to logs for a failed call: the server's code, or "network".
std::string Reason(const kyt::Error& err);

}  // namespace kyt::api
