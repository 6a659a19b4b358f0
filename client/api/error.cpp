/*
 * Formats a server error record as "code (status)" or "code (status): msg", stores it as the
 * payload of a kyt::Error with that text, and reduces any error to a log reason.
 */
#include "client/api/error.hpp"

namespace kyt::api {

std::string Error::Text() const {
  if (Msg.empty()) return fmt::format("{} ({})", Code, Status);
  return fmt::format("{} ({}): {}", Code, Status, Msg);
}

kyt::Error MakeError(Error e) {
  auto text = e.Text();
  return kyt::Error::WithPayload(std::move(text), std::move(e));
}

std::string Reason(const kyt::Error& err) {
  if (const auto* e = ServerError(err)) return e->Code;
  return "network";
}

}  // namespace kyt::api
