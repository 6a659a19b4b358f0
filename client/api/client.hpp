#pragma once
// The platform's HTTP API: one request routine that sends JSON, reads at most 1 MiB of reply and
// turns error replies into api::Error, and the named calls built on it. No call retries.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api/error.hpp"
#include "client/api/records.hpp"
#include "internal/base/context.hpp"
#include "internal/net/http.hpp"

namespace kyt::api {

// Reply bytes read at most; the rest is not read.
inline constexpr size_t kMaxReply = 1u << 20;

// A short-lived API client. Thread safety: holds no mutable state; requests may run at once.
struct Client {
  std::string Base;                                // server address; trailing "/" ignored
  std::shared_ptr<const net::http::Client> HTTP;  // none: a fresh client limited to 15 s per request

  // Sends one request and reads its reply. `body`, when given, is sent as JSON; a 2xx reply is
  // decoded into `out` when given. Fails with an api::Error for any other status, with the
  // transport's error when the server did not answer, or with "api: bad response from PATH: ..."
  // when a 2xx reply does not decode.
  template <class Req = std::nullptr_t, class Resp = std::nullptr_t>
  Status Do(const Context& ctx, std::string_view method, std::string_view path, std::string_view token,
            const Req* body = nullptr, Resp* out = nullptr) const {
    std::optional<std::string> encoded;
    if constexpr (!std::is_same_v<Req, std::nullptr_t>) {
      if (body) encoded = json::Encode(*body);
    }
    auto reply = TRY(exchange(ctx, method, path, token, encoded));
    if constexpr (!std::is_same_v<Resp, std::nullptr_t>) {
      if (out) {
        auto parsed = json::Parse(reply);
        if (!parsed) return badResponse(path, parsed.error());
        Resp value{};
        if (auto st = json::FromJson(*parsed, value); !st) return badResponse(path, st.error());
        *out = std::move(value);
      }
    }
    return Ok();
  }

  Result<User> Register(const Context& ctx, std::string_view name, std::string_view password) const;
  Result<Session> Login(const Context& ctx, std::string_view name, std::string_view password) const;
  Result<RoomJoinReply> CreateRoom(const Context& ctx, std::string_view token, std::string_view title,
                                   std::string_view map, int64_t maxPlayers, bool referees) const;
  Result<RoomJoinReply> JoinRoom(const Context& ctx, std::string_view token, std::string_view roomID) const;
  Result<Room> Kick(const Context& ctx, std::string_view token, std::string_view roomID, int64_t player) const;
  Result<Room> TransferOwner(const Context& ctx, std::string_view token, std::string_view roomID,
                             int64_t player) const;
  Result<Room> StartGame(const Context& ctx, std::string_view token, std::string_view roomID, bool force) const;
  Result<Room> Seat(const Context& ctx, std::string_view token, std::string_view roomID, int64_t team,
                    int64_t seat) const;
  Result<Room> SetComputer(const Context& ctx, std::string_view token, std::string_view roomID, int64_t team,
                           int64_t seat, std::string_view level, std::string_view race) const;
  Result<Room> SetRace(const Context& ctx, std::string_view token, std::string_view roomID,
                       std::string_view race) const;
  Result<Room> SetColor(const Context& ctx, std::string_view token, std::string_view roomID,
                        std::string_view color) const;
  Result<Room> Ready(const Context& ctx, std::string_view token, std::string_view roomID, bool ready) const;
  Result<ChatMessage> ChatSend(const Context& ctx, std::string_view token, std::string_view channel,
                               std::string_view text) const;
  // Messages of `channel` after message `after` (all the server keeps when 0).
  Result<std::vector<ChatMessage>> ChatHistory(const Context& ctx, std::string_view token, std::string_view channel,
                                               int64_t after) const;
  Result<Stats> UserStats(const Context& ctx, std::string_view token, int64_t user) const;

 private:
  // The body of a 2xx reply, or the error.
  Result<std::string> exchange(const Context& ctx, std::string_view method, std::string_view path,
                               std::string_view token, const std::optional<std::string>& body) const;
  static std::unexpected<kyt::Error> badResponse(std::string_view path, const kyt::Error& cause);
  // POST "/api/rooms/" + room id + "/" + action with `body`; the room of the reply.
  template <class Body>
  Result<Room> roomCommand(const Context& ctx, std::string_view token, std::string_view roomID,
                           std::string_view action, const Body& body) const;
};

}  // namespace kyt::api
