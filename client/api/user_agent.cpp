/*
 * Keeps the User-Agent text in one mutex-guarded global, so any thread may set or read it.
 */
#include "client/api/user_agent.hpp"

#include <mutex>

namespace kyt::api {

namespace {
std::mutex mu;
std::string agent;
}  // namespace

void SetUserAgent(std::string text) {
  std::lock_guard lock(mu);
  agent = std::move(text);
}

std::string UserAgent() {
  std::lock_guard lock(mu);
  return agent;
}

}  // namespace kyt::api
