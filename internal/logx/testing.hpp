#pragma once
// A log kept in memory for tests: a logger that writes there, and its lines by event.

#include <mutex>
#include <string>
#include <vector>

#include "internal/logx/logx.hpp"

namespace kyt::logx::testing {

// Thread safety: loggers made here may write from any thread.
class MemoryLog {
 public:
  // A logger of component "gui" writing here only.
  logx::Logger Logger(logx::Level level = logx::Level::Debug) {
    logx::Options o;
    o.NoFile = true;
    o.Level = level;
    o.Writer = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
    return logx::NewWith("gui", o).value();
  }
  // The lines of `event`, in order.
  std::vector<std::string> With(const std::string& event) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (l.find("\"event\":\"" + event + "\"") != std::string::npos) out.push_back(l);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace kyt::logx::testing
