/*
 * Builds each log line as one JSON object and hands it to a sink and, when present, a daily file.
 * NewWith creates one Handler holding the sink, file, level and clock; Logger values share it and
 * carry their bound attributes already rendered as text. With only appends to that text, and Log
 * joins timestamp, level, bound text, event and call attributes into the line. ParseLevel,
 * LevelName and DefaultOptions turn environment text into options, and NewConnID makes short
 * connection ids.
 */
#include "internal/logx/logx.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "internal/base/encoding.hpp"
#include "internal/base/env.hpp"
#include "internal/base/path.hpp"
#include "internal/base/random.hpp"
#include "internal/base/strings.hpp"
#include "internal/logx/daily_file.hpp"

namespace kyt::logx {

// The line formatter shared by a root logger and every logger derived from it.
class Handler {
 public:
  Handler(Sink out, std::shared_ptr<DailyFile> file, Level level, Clock now)
      : out_(std::move(out)), file_(std::move(file)), level_(level), now_(std::move(now)) {}

  // Levels are compared as numbers, so with an Info threshold the values 0, 4 and 8 pass and -4 is
  // dropped.
  bool Enabled(Level level) const { return static_cast<int>(level) >= static_cast<int>(level_); }

  void Write(Level level, std::string_view bound, std::string_view event, const Attr* attrs, size_t n) const {
    std::string line;
    line.reserve(128 + bound.size());
    line += "{\"ts\":\"";
    line += FormatRFC3339Millis(NowFrom(now_));
    line += "\",\"level\":\"";
    line += LevelName(level);
    line += '"';
    // The bound text already begins with a comma, so it follows the level directly.
    line += bound;
    line += ",\"event\":";
    AppendJSONString(line, event);
    for (size_t i = 0; i < n; ++i) AppendAttr(line, attrs[i]);
    line += "}\n";
    {
      // Only the sink call is serialized, so lines from many threads reach the sink whole;
      // formatting runs outside the lock, and DailyFile locks itself.
      std::lock_guard lock(mu_);
      out_(line);
    }
    // A line the file cannot take is lost; the next one tries the file again.
    if (file_) (void)file_->Write(line);
  }

 private:
  mutable std::mutex mu_;
  Sink out_;
  std::shared_ptr<DailyFile> file_;
  Level level_;
  Clock now_;
};

namespace {

Sink stdoutSink() {
  return [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Each line is flushed right away instead of waiting in the stdio buffer.
    std::fflush(stdout);
  };
}

}  // namespace

std::optional<Level> ParseLevel(std::string_view text) {
  std::string s = ToLowerASCII(TrimSpace(text));
  if (s == "debug") return Level::Debug;
  if (s == "info") return Level::Info;
  if (s == "warn" || s == "warning") return Level::Warn;
  if (s == "error") return Level::Error;
  return std::nullopt;
}

std::string_view LevelName(Level level) {
  int v = static_cast<int>(level);
  // Values between the named levels fall into the band below: 3 gives "info" and -1 gives "debug".
  if (v < static_cast<int>(Level::Info)) return "debug";
  if (v < static_cast<int>(Level::Warn)) return "info";
  if (v < static_cast<int>(Level::Error)) return "warn";
  return "error";
}

Sink Discard() {
  return [](std::string_view) {};
}

Options DefaultOptions() {
  Options o;
  // An empty KYT_LOG_DIR keeps the default folder, and an unknown KYT_LOG_LEVEL keeps Info.
  if (auto dir = Getenv("KYT_LOG_DIR"); dir && !dir->empty()) o.Dir = Utf8Path(*dir);
  if (auto lvl = Getenv("KYT_LOG_LEVEL")) {
    if (auto parsed = ParseLevel(*lvl)) o.Level = *parsed;
  }
  return o;
}

void Logger::Log(Level level, std::string_view event, std::initializer_list<Attr> attrs) const {
  // Checking first means a disabled line costs no formatting.
  if (!Enabled(level)) return;
  h_->Write(level, bound_, event, attrs.begin(), attrs.size());
}

void Logger::Log(Level level, std::string_view event, const std::vector<Attr>& attrs) const {
  if (!Enabled(level)) return;
  h_->Write(level, bound_, event, attrs.data(), attrs.size());
}

// A default Logger has no handler, so it is never enabled and drops every line.
bool Logger::Enabled(Level level) const { return h_ && h_->Enabled(level); }

Logger Logger::With(std::initializer_list<Attr> attrs) const { return With(std::vector<Attr>(attrs)); }

Logger Logger::With(const std::vector<Attr>& attrs) const {
  // With nothing to add, the copy shares the same handler and bound text.
  if (attrs.empty()) return *this;
  std::string bound = bound_;
  // Rendering and redaction happen once here, so bound sensitive values are stored already masked.
  AppendAttrs(bound, attrs);
  return Logger(h_, std::move(bound));
}

Result<Logger> NewWith(std::string_view component, Options options) {
  Sink out = options.Writer ? std::move(options.Writer) : stdoutSink();
  std::shared_ptr<DailyFile> file;
  if (!options.NoFile) {
    std::string prefix = options.Prefix.empty() ? std::string(component) : options.Prefix;
    int retention = options.Retention > 0 ? options.Retention : 14;
    // The file is opened before any handler exists, so a failure returns with no logger created.
    file = TRY(DailyFile::Open(options.Dir, prefix, retention, options.Now));
  }
  auto h = std::make_shared<Handler>(std::move(out), std::move(file), options.Level, options.Now);
  // comp is bound through With, so it is the first bound attribute of every derived logger.
  return Logger(std::move(h), std::string()).With({{"comp", component}});
}

Logger With(const Logger& log, std::string_view room, std::string_view player, std::string_view conn) {
  std::vector<Attr> attrs;
  if (!room.empty()) attrs.emplace_back("room", room);
  if (!player.empty()) attrs.emplace_back("player", player);
  if (!conn.empty()) attrs.emplace_back("conn", conn);
  return log.With(attrs);
}

std::string NewConnID() {
  unsigned char b[4];
  // Four random bytes hex-encode to eight digits.
  if (SecureRandom(b, sizeof b)) return HexEncode(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
  // No random source: the local time of day still tells connections apart in one session's log.
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &secs);
#else
  localtime_r(&secs, &local);
#endif
  // The tenth of the current second, 0 to 9.
  auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000 / 100;
  auto text = fmt::format("{:02}{:02}{:02}.{}", local.tm_hour, local.tm_min, local.tm_sec, tenths);
  // Cut to eight hex digits, the same length as the random form.
  return HexEncode(text).substr(0, 8);
}

Status Close() { return CloseAll(); }

}  // namespace kyt::logx
