#pragma once
// The event log: one JSON object per line ({"ts","level",bound attributes,"event",call attributes}),
// written to an output stream and to daily files, with credential values redacted.

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.hpp"
#include "internal/base/error.hpp"
#include "internal/logx/attr.hpp"

namespace kyt::logx {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// The level named by `text` (trimmed, any case: debug, info, warn or warning, error), or nothing.
std::optional<Level> ParseLevel(std::string_view text);
// "debug", "info", "warn" or "error": the name of the band `level` falls in.
std::string_view LevelName(Level level);

// Where finished lines go besides the daily file. It is called with one whole line at a time.
using Sink = std::function<void(std::string_view line)>;
// A sink that drops every line.
Sink Discard();

struct Options {
  std::filesystem::path Dir = "logs";  // folder of the daily files
  bool NoFile = false;                 // no daily file at all
  std::string Prefix;                  // file name prefix; empty means the component
  logx::Level Level = logx::Level::Info;
  Sink Writer;        // empty means standard output
  int Retention = 14;  // days kept before today; 0 or less means 14
  Clock Now;           // empty means the system clock
};

// The defaults, with Dir from KYT_LOG_DIR and Level from KYT_LOG_LEVEL when they are usable.
Options DefaultOptions();

class Handler;

// A logger: a cheap value that carries its bound attributes. The default logger drops everything.
// Thread safety: may be used from any number of threads at once.
class Logger {
 public:
  Logger() = default;

  void Debug(std::string_view event, std::initializer_list<Attr> attrs = {}) const { Log(Level::Debug, event, attrs); }
  void Info(std::string_view event, std::initializer_list<Attr> attrs = {}) const { Log(Level::Info, event, attrs); }
  void Warn(std::string_view event, std::initializer_list<Attr> attrs = {}) const { Log(Level::Warn, event, attrs); }
  void Error(std::string_view event, std::initializer_list<Attr> attrs = {}) const { Log(Level::Error, event, attrs); }
  void Log(Level level, std::string_view event, std::initializer_list<Attr> attrs) const;
  void Log(Level level, std::string_view event, const std::vector<Attr>& attrs) const;

  // True when a line at `level` would be written.
  bool Enabled(Level level) const;

  // A logger that also writes `attrs` on each line, after those already bound.
  Logger With(std::initializer_list<Attr> attrs) const;
  Logger With(const std::vector<Attr>& attrs) const;

 private:
  friend Result<Logger> NewWith(std::string_view component, Options options);
  Logger(std::shared_ptr<Handler> h, std::string bound) : h_(std::move(h)), bound_(std::move(bound)) {}

  std::shared_ptr<Handler> h_;
  std::string bound_;  // the bound attributes, already rendered as `,"key":value...`
};

// The root logger of a component, with "comp" bound. Fails only when the daily file cannot be
// opened ("logx: create log dir: ..." or "logx: open log file: ...").
[[nodiscard]] Result<Logger> NewWith(std::string_view component, Options options);

// `log` with room, player and conn bound, in this order, each only when not empty.
Logger With(const Logger& log, std::string_view room, std::string_view player, std::string_view conn);

// A fresh id for one network connection: eight lower-case hexadecimal digits.
std::string NewConnID();

// Closes every daily file of the process; loggers that write afterwards reopen theirs.
Status Close();

}  // namespace kyt::logx
