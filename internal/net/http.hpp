#pragma once
// A small HTTP/1.1 client for http and https addresses: one request per connection, a deadline per
// request, cancellation through the Context, certificate verification against the system's trust
// store (plus optional extra authorities), and a cap on the body that is read.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.hpp"
#include "internal/base/error.hpp"

namespace kyt::net::http {

struct Header {
  std::string name, value;
};

// The first value of header `name` (any case) in `headers`, or nothing.
std::optional<std::string> FindHeader(const std::vector<Header>& headers, std::string_view name);

struct Request {
  std::string method = "GET";
  std::string url;  // "http://host:port/path?query" or "https://..."
  std::vector<Header> headers;
  std::string body;  // sent with a Content-Length when not empty or when the method is POST
};

struct Response {
  int status = 0;
  std::vector<Header> headers;
  std::string body;        // at most the client's body limit
  bool truncated = false;  // the body went on beyond the limit and was not read further

  // The first value of header `name` (any case), or "".
  std::string Get(std::string_view name) const;
};

struct Options {
  Duration timeout = std::chrono::seconds(15);  // the whole request: connect, send, headers and body
  size_t bodyLimit = 64u << 20;                 // bytes of body read at most
  std::string extraCAs;                         // PEM text of further trusted authorities (tests)
};

// Thread safety: a Client holds no mutable state; any number of requests may run at once.
class Client {
 public:
  explicit Client(Options options = {});

  // Sends `req` and reads the reply. Fails on a bad address, no connection, a TLS failure, the
  // deadline (Is ErrDeadlineExceeded) or a cancel (Is ErrCanceled); any status is a success here.
  Result<Response> Do(const Context& ctx, const Request& req) const;

  const Options& options() const { return options_; }

 private:
  Options options_;
};

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;    // without brackets
  uint16_t port = 0;
  std::string target;  // path and query, at least "/"
};

// Splits an absolute http or https address; fails on any other scheme or a malformed address.
Result<Url> ParseUrl(std::string_view url);

// `segment` percent-escaped so that it stays one path segment ("/" and "?" become %2F and %3F).
std::string PathEscape(std::string_view segment);

}  // namespace kyt::net::http
