#pragma once
// The one place where failures of server calls become the Chinese messages the user sees.

#include <string>

#include "internal/base/error.hpp"

namespace kyt::gui {

// The user's message for `err`: by the server's error code when the server answered with one,
// otherwise "连不上服务器，请检查网络后再试".
std::string explain(const Error& err);

}  // namespace kyt::gui
