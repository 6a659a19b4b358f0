/*
 * Builds and sends the platform's HTTP requests and turns their replies into records or errors.
 * Each named call fills a request record and passes it to the header's Do, which encodes it to
 * JSON, calls exchange and decodes a 2xx body into the reply record. exchange joins Base and the
 * path, adds JSON, bearer and User-Agent headers only when they apply, and sends with a body limit
 * of kMaxReply. A non-2xx status becomes an api::Error wrapped by MakeError. Room actions share
 * roomCommand, which posts to the room's action path and returns the reply's room.
 */
#include "client/api/client.hpp"

#include <charconv>

#include "client/api/requests.hpp"
#include "client/api/user_agent.hpp"

namespace kyt::api {

using net::http::PathEscape;

namespace {

// Reads Retry-After only as a whole decimal integer: "12" gives 12, while "12s", a date form or an
// empty header gives 0, because from_chars must both succeed and consume every byte.
int64_t retryAfter(const std::string& header) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(header.data(), header.data() + header.size(), v);
  if (header.empty() || ec != std::errc() || end != header.data() + header.size()) return 0;
  return v;
}

}  // namespace

// Decode failures of a 2xx reply are wrapped as plain errors, not api::Error, so ServerError
// returns nullptr for them and Reason reports "network".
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
  // Content-Type is sent only with a body; GET calls pass no body and so send neither header nor
  // payload.
  if (body) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = *body;
  }
  // Register and Login pass an empty token, so they send no Authorization header at all, not an
  // empty one.
  if (!token.empty()) req.headers.push_back({"Authorization", fmt::format("Bearer {}", token)});
  if (auto agent = UserAgent(); !agent.empty()) req.headers.push_back({"User-Agent", agent});

  // Settings of the shared client are copied, but the body limit is always replaced, so no reply
  // longer than kMaxReply is read in full.
  net::http::Options options = HTTP ? HTTP->options() : net::http::Options{};
  options.bodyLimit = kMaxReply;
  // Transport failures such as a refused connection, a passed deadline or a cancelled context
  // return here unchanged, never as api::Error.
  auto res = TRY(net::http::Client(options).Do(ctx, req));

  // Only 200 to 299 count as success; a 302 is not followed and becomes an http_error.
  if (res.status >= 200 && res.status <= 299) return std::move(res.body);
  Error e;
  // Decoding the error body is best effort: an HTML body, or a body whose "error" is not a string,
  // leaves Code empty, and the default below applies.
  if (auto parsed = json::Parse(res.body)) (void)json::FromJson(*parsed, e);
  e.Status = res.status;
  if (e.Code.empty()) e.Code = "http_error";
  e.RetryAfter = retryAfter(res.Get("Retry-After"));
  // Wrapping with MakeError lets callers recover the record through ServerError and gives the
  // error the record's Text.
  return Fail(MakeError(std::move(e)));
}

Result<User> Client::Register(const Context& ctx, std::string_view name, std::string_view password) const {
  Credentials body{std::string(name), std::string(password)};
  User out;
  // Posts the name and password with no token; the decoded user record is returned.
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
  // The room ID is percent-escaped so that "R1/x" stays one path segment, "R1%2Fx"; EmptyBody
  // still sends "{}" with a JSON content type.
  TRY(Do(ctx, "POST", fmt::format("/api/rooms/{}/join", PathEscape(roomID)), token, &body, &out));
  return out;
}

// The reply's room is optional, so a null or missing "room" yields a default Room with an empty ID
// rather than an error.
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
  // Values of zero or below omit the query, so the server returns every message it keeps; after =
  // 5 gives "/api/chat/lobby?after=5".
  if (after > 0) path += fmt::format("?after={}", after);
  MessagesReply out;
  // Req is named explicitly because a bare nullptr cannot deduce the pointee type of `const Req*`.
  TRY(Do<std::nullptr_t>(ctx, "GET", path, token, nullptr, &out));
  return out.Messages;
}

Result<Stats> Client::UserStats(const Context& ctx, std::string_view token, int64_t user) const {
  Stats out;
  // The user ID is a number, so it goes into the path without escaping.
  TRY(Do<std::nullptr_t>(ctx, "GET", fmt::format("/api/users/{}/stats", user), token, nullptr, &out));
  return out;
}

}  // namespace kyt::api
