#include "client/api/client.hpp"

#include <charconv>

#include "client/api/user_agent.hpp"

namespace kyt::api {

using net::http::PathEscape;

namespace {

struct Credentials {
  std::string Name, Password;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"name", &Credentials::Name}, Field{"password", &Credentials::Password}};
  }
};

struct CreateRoomBody {
  std::string Title, Map;
  int64_t MaxPlayers = 0;
  bool Referees = false;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"title", &CreateRoomBody::Title}, Field{"map", &CreateRoomBody::Map},
                      Field{"max_players", &CreateRoomBody::MaxPlayers}, Field{"referees", &CreateRoomBody::Referees}};
  }
};

struct PlayerBody {
  int64_t Player = 0;
  static constexpr auto JsonFields() { return std::tuple{Field{"player", &PlayerBody::Player}}; }
};

struct ForceBody {
  bool Force = false;
  static constexpr auto JsonFields() { return std::tuple{Field{"force", &ForceBody::Force}}; }
};

struct SeatBody {
  int64_t Team = 0, Seat = 0;
  static constexpr auto JsonFields() { return std::tuple{Field{"team", &SeatBody::Team}, Field{"seat", &SeatBody::Seat}}; }
};

struct ComputerBody {
  int64_t Team = 0, Seat = 0;
  std::string Level, Race;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"team", &ComputerBody::Team}, Field{"seat", &ComputerBody::Seat},
                      Field{"level", &ComputerBody::Level}, Field{"race", &ComputerBody::Race}};
  }
};

struct RaceBody {
  std::string Race;
  static constexpr auto JsonFields() { return std::tuple{Field{"race", &RaceBody::Race}}; }
};

struct ColorBody {
  std::string Color;
  static constexpr auto JsonFields() { return std::tuple{Field{"color", &ColorBody::Color}}; }
};

struct ReadyBody {
  bool Ready = false;
  static constexpr auto JsonFields() { return std::tuple{Field{"ready", &ReadyBody::Ready}}; }
};

struct TextBody {
  std::string Text;
  static constexpr auto JsonFields() { return std::tuple{Field{"text", &TextBody::Text}}; }
};

struct EmptyBody {
  static constexpr auto JsonFields() { return std::tuple<>{}; }
};

int64_t retryAfter(const std::string& header) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(header.data(), header.data() + header.size(), v);
  if (header.empty() || ec != std::errc() || end != header.data() + header.size()) return 0;
  return v;
}

}  // namespace

std::unexpected<kyt::Error> Client::badResponse(std::string_view path, const kyt::Error& cause) {
  return Fail("api: bad response from {}: {}", path, cause);
}

Result<std::string> Client::exchange(const Context& ctx, std::string_view method, std::string_view path,
                                     std::string_view token, const std::optional<std::string>& body) const {
  std::string_view base = Base;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);

  net::http::Request req;
  req.method = std::string(method);
  req.url = fmt::format("{}{}", base, path);
  if (body) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = *body;
  }
  if (!token.empty()) req.headers.push_back({"Authorization", fmt::format("Bearer {}", token)});
  if (auto agent = UserAgent(); !agent.empty()) req.headers.push_back({"User-Agent", agent});

  net::http::Options options = HTTP ? HTTP->options() : net::http::Options{};
  options.bodyLimit = kMaxReply;
  auto res = TRY(net::http::Client(options).Do(ctx, req));

  if (res.status >= 200 && res.status <= 299) return std::move(res.body);
  Error e;
  if (auto parsed = json::Parse(res.body)) (void)json::FromJson(*parsed, e);
  e.Status = res.status;
  if (e.Code.empty()) e.Code = "http_error";
  e.RetryAfter = retryAfter(res.Get("Retry-After"));
  return Fail(MakeError(std::move(e)));
}

Result<User> Client::Register(const Context& ctx, std::string_view name, std::string_view password) const {
  Credentials body{std::string(name), std::string(password)};
  User out;
  TRY(Do(ctx, "POST", "/api/users", "", &body, &out));
  return out;
}

Result<Session> Client::Login(const Context& ctx, std::string_view name, std::string_view password) const {
  Credentials body{std::string(name), std::string(password)};
  Session out;
  TRY(Do(ctx, "POST", "/api/sessions", "", &body, &out));
  return out;
}

Result<RoomJoinReply> Client::CreateRoom(const Context& ctx, std::string_view token, std::string_view title,
                                         std::string_view map, int64_t maxPlayers, bool referees) const {
  CreateRoomBody body{std::string(title), std::string(map), maxPlayers, referees};
  RoomJoinReply out;
  TRY(Do(ctx, "POST", "/api/rooms", token, &body, &out));
  return out;
}

Result<RoomJoinReply> Client::JoinRoom(const Context& ctx, std::string_view token, std::string_view roomID) const {
  EmptyBody body;
  RoomJoinReply out;
  TRY(Do(ctx, "POST", fmt::format("/api/rooms/{}/join", PathEscape(roomID)), token, &body, &out));
  return out;
}

template <class Body>
Result<Room> Client::roomCommand(const Context& ctx, std::string_view token, std::string_view roomID,
                                 std::string_view action, const Body& body) const {
  RoomReply out;
  TRY(Do(ctx, "POST", fmt::format("/api/rooms/{}/{}", PathEscape(roomID), action), token, &body, &out));
  return out.Room.value_or(Room{});
}

Result<Room> Client::Kick(const Context& ctx, std::string_view token, std::string_view roomID, int64_t player) const {
  return roomCommand(ctx, token, roomID, "kick", PlayerBody{player});
}

Result<Room> Client::TransferOwner(const Context& ctx, std::string_view token, std::string_view roomID,
                                   int64_t player) const {
  return roomCommand(ctx, token, roomID, "owner", PlayerBody{player});
}

Result<Room> Client::StartGame(const Context& ctx, std::string_view token, std::string_view roomID, bool force) const {
  return roomCommand(ctx, token, roomID, "start", ForceBody{force});
}

Result<Room> Client::Seat(const Context& ctx, std::string_view token, std::string_view roomID, int64_t team,
                          int64_t seat) const {
  return roomCommand(ctx, token, roomID, "seat", SeatBody{team, seat});
}

Result<Room> Client::SetComputer(const Context& ctx, std::string_view token, std::string_view roomID, int64_t team,
                                 int64_t seat, std::string_view level, std::string_view race) const {
  return roomCommand(ctx, token, roomID, "computer",
                     ComputerBody{team, seat, std::string(level), std::string(race)});
}

Result<Room> Client::SetRace(const Context& ctx, std::string_view token, std::string_view roomID,
                             std::string_view race) const {
  return roomCommand(ctx, token, roomID, "race", RaceBody{std::string(race)});
}

Result<Room> Client::SetColor(const Context& ctx, std::string_view token, std::string_view roomID,
                              std::string_view color) const {
  return roomCommand(ctx, token, roomID, "color", ColorBody{std::string(color)});
}

Result<Room> Client::Ready(const Context& ctx, std::string_view token, std::string_view roomID, bool ready) const {
  return roomCommand(ctx, token, roomID, "ready", ReadyBody{ready});
}

Result<ChatMessage> Client::ChatSend(const Context& ctx, std::string_view token, std::string_view channel,
                                     std::string_view text) const {
  TextBody body{std::string(text)};
  MessageReply out;
  TRY(Do(ctx, "POST", fmt::format("/api/chat/{}", PathEscape(channel)), token, &body, &out));
  return out.Message;
}

Result<std::vector<ChatMessage>> Client::ChatHistory(const Context& ctx, std::string_view token,
                                                     std::string_view channel, int64_t after) const {
  auto path = fmt::format("/api/chat/{}", PathEscape(channel));
  if (after > 0) path += fmt::format("?after={}", after);
  MessagesReply out;
  TRY(Do<std::nullptr_t>(ctx, "GET", path, token, nullptr, &out));
  return out.Messages;
}

Result<Stats> Client::UserStats(const Context& ctx, std::string_view token, int64_t user) const {
  Stats out;
  TRY(Do<std::nullptr_t>(ctx, "GET", fmt::format("/api/users/{}/stats", user), token, nullptr, &out));
  return out;
}

}  // namespace kyt::api
