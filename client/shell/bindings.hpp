#pragma once
// The page's calls: operation names mapped to App members, JSON arguments in, JSON results out.
// The same for every shell; a shell only carries the messages.

#include <string>
#include <string_view>
#include <vector>

#include "client/gui/app.hpp"
#include "internal/base/json_fields.hpp"

namespace kyt::shell {

// Thread safety: Call may run from any number of threads at once (App is thread-safe).
class Bindings {
 public:
  explicit Bindings(gui::App& app) : app_(app) {}

  // Runs operation `op` with the arguments `args` (a JSON array). The result, or the text for the
  // page: the operation's own error, or a text saying the call itself was wrong.
  Result<json::OJson> Call(std::string_view op, const json::Json& args) const;

  // One call message of the page ({"id","op","args"}) answered as {"id","ok"} or {"id","err"}.
  std::string Handle(std::string_view message) const;

  // The names of every bound operation.
  static std::vector<std::string> Names();

 private:
  gui::App& app_;
};

// The event message for the page: {"event": name, "data": payload}.
std::string EventMessage(std::string_view event, const json::OJson& payload);

}  // namespace kyt::shell
