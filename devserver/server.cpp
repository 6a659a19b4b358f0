/*
 * Serves the dev platform's HTTP API and realtime WebSocket on Boost.Asio and Beast. Start builds
 * Impl: the store, an optional gateway, the Lobby wired to the Hub outbox, and one acceptor per
 * address; it then runs the io_context on worker threads. Each accepted socket becomes a session
 * coroutine on its own strand. That coroutine parses requests and answers them through handle and
 * endpoint, which call Store and Lobby and turn errors into JSON through problem. An upgrade on
 * /api/ws moves the stream into realtime, which registers the connection in Hub so that Lobby
 * messages reach every open socket of a user. A 200 ms tick loop drives Lobby::Tick. The
 * destructor closes acceptors and the ticker on their strand, closes realtime connections, stops
 * the io_context and joins the threads.
 */
#include "devserver/server.hpp"

#include <charconv>
#include <deque>
#include <map>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "client/api/error.hpp"
#include "client/api/requests.hpp"
#include "devserver/catalog.hpp"
#include "devserver/gateway.hpp"
#include "devserver/images.hpp"
#include "internal/net/net.hpp"
#include "internal/net/ws_outbox.hpp"

namespace kyt::devserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;
using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;

namespace {

// Request bodies over 64 KiB make the parser fail, and session answers 413 and closes the
// connection.
constexpr size_t kMaxBody = 64 * 1024;
constexpr size_t kMaxWsMessage = 64 * 1024;
constexpr size_t kMaxQueued = 4096;
// With as_tuple, awaited operations return their error code instead of throwing, so every co_await
// below checks it by hand.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// One realtime connection: its queued sending side.
using WsConn = net::WsOutbox;

// The Outbox of the lobby: every open realtime connection by user.
class Hub : public Outbox {
 public:
  // A user may hold several connections. The one shared string is queued on each of them while the
  // lock is held.
  void Send(int64_t user, std::shared_ptr<const std::string> text) override {
    std::lock_guard lock(mu_);
    auto [b, e] = conns_.equal_range(user);
    for (auto it = b; it != e; ++it) it->second->Queue(text);
  }
  void Add(int64_t user, std::shared_ptr<WsConn> c) {
    std::lock_guard lock(mu_);
    conns_.emplace(user, std::move(c));
  }
  // Erases only the entry for this exact connection, leaving the user's other connections
  // registered.
  void Remove(int64_t user, const std::shared_ptr<WsConn>& c) {
    std::lock_guard lock(mu_);
    auto [b, e] = conns_.equal_range(user);
    for (auto it = b; it != e; ++it) {
      if (it->second == c) {
        conns_.erase(it);
        return;
      }
    }
  }
  // Only closes the connections; each entry leaves the map when its realtime loop ends and calls
  // Remove.
  void CloseAll() {
    std::lock_guard lock(mu_);
    for (auto& [u, c] : conns_) c->Close();
  }

 private:
  std::mutex mu_;
  std::multimap<int64_t, std::shared_ptr<WsConn>> conns_;
};

// The response copies the request's HTTP version and keep-alive. It is marked no-store unless the
// caller overrides that, and prepare_payload sets the body length.
Response reply(const Request& req, bhttp::status status, std::string body,
               std::string_view type = "application/json; charset=utf-8") {
  Response res{status, req.version()};
  res.set(bhttp::field::content_type, type);
  res.set(bhttp::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

template <class T>
Response ok(const Request& req, const T& record) {
  return reply(req, bhttp::status::ok, json::Encode(record));
}

// Percent-decodes one path segment; nothing when an escape is malformed.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A '%' needs two characters after it. "a%2" fails, while "a%20b" decodes to "a b". '+' is
    // kept as it is.
    if (i + 2 >= s.size()) return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" yields '/', but handle splits the path before decoding, so a decoded slash stays
    // inside its segment.
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

// Returns the decoded value of the first pair whose key matches. It returns empty when the key is
// absent, has no '=', or its value has a bad escape. "after=5&x=1" gives "5" for after.
std::string queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key && eq != std::string_view::npos) return unescape(pair.substr(eq + 1)).value_or("");
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

}  // namespace

struct Server::Impl {
  // First, so that it goes last: every socket and timer below belongs to it.
  asio::io_context ioc;
  ServerOptions opt;
  std::unique_ptr<Store> store;
  Hub hub;
  std::unique_ptr<Lobby> lobby;
  std::unique_ptr<Gateway> gateway;  // after the lobby, so that it stops first
  Limiter loginByName{5, std::chrono::seconds(60)};
  Limiter loginByAddr{30, std::chrono::seconds(60)};
  // Built in Start from registerLimit, which is raised to at least 1.
  std::optional<Limiter> registerByAddr;  // made from the options
  std::vector<tcp::acceptor> acceptors;
  // The accept loops, the tick loop and its timer live on one strand (the io_context runs on
  // several threads), so that closing them at the end races with nothing.
  asio::strand<asio::io_context::executor_type> tickStrand = asio::make_strand(ioc);
  asio::steady_timer ticker{tickStrand};
  std::vector<std::thread> threads;
  // Set by the first successful bind. With port 0 in --listen, the system picks the port, and the
  // route-host binds reuse it.
  uint16_t port = 0;
  std::string host;

  // The clock comes from the lobby options, so sessions, expiry and rate limits run on the same
  // time as the lobby.
  Time now() const { return NowFrom(opt.lobby.now); }

  // An error that api::ServerError recognises becomes its own status and JSON body, with
  // Retry-After when that is positive. Any other error is logged and answered as a fixed 500, and
  // its text stays in the log.
  Response problem(const Request& req, const kyt::Error& err) {
    const api::Error* e = api::ServerError(err);
    if (!e) {
      opt.log.Error("devserver.internal", {{"err", err}});
      return reply(req, bhttp::status::internal_server_error, R"({"error":"internal","msg":"internal error"})");
    }
    api::Error body = *e;
    auto res = reply(req, static_cast<bhttp::status>(e->Status), json::Encode(body));
    if (e->RetryAfter > 0) res.set(bhttp::field::retry_after, std::to_string(e->RetryAfter));
    return res;
  }

  template <class T>
  Result<T> body(const Request& req) {
    auto v = json::Decode<T>(req.body());
    // A body that does not decode becomes a 400 carrying the decoder's message.
    if (!v) return Fail(Problem(400, "bad_request", v.error().Text()));
    return v;
  }

  Result<api::User> authenticate(const Request& req) {
    auto header = req[bhttp::field::authorization];
    constexpr std::string_view kBearer = "Bearer ";
    // The header must be "Bearer " followed by at least one character. A bare "Bearer " is
    // rejected like a missing header.
    if (header.size() <= kBearer.size() || header.substr(0, kBearer.size()) != kBearer) {
      return Fail(Problem(401, "unauthorized", "missing bearer token"));
    }
    auto hash = TokenHash(header.substr(kBearer.size()));
    auto session = TRY(store->SessionByHash(hash));
    if (!session) return Fail(Problem(401, "unauthorized", "unknown session"));
    // A session expiring exactly now already counts as expired. It is deleted as soon as it is
    // seen, and a failure to delete is ignored.
    if (session->ExpiresAt <= now()) {
      (void)store->DeleteSession(hash);
      return Fail(Problem(401, "session_expired", "session expired"));
    }
    auto row = TRY(store->UserByID(session->UserID));
    if (!row) return Fail(Problem(401, "unauthorized", "unknown user"));
    return api::User{row->ID, row->Name, row->CreatedAt, row->Avatar};
  }

  // The name is checked first, then the password. The store decides uniqueness on NameKey(name),
  // and ErrNameTaken becomes a 409.
  Result<api::User> registerUser(const std::string& name, const std::string& password, HashCost cost) {
    if (!ValidName(name)) return Fail(Problem(400, "bad_name", "2-15 letters, digits, _ or -"));
    if (!ValidPassword(password)) return Fail(Problem(400, "bad_password", "8-72 characters"));
    auto hash = TRY(HashPassword(password, cost));
    auto created = FormatRFC3339(now());
    auto id = store->CreateUser(name, NameKey(name), hash, created);
    if (!id) {
      if (Is(id.error(), ErrNameTaken)) return Fail(Problem(409, "name_taken", "name is taken"));
      return Fail(id.error());
    }
    return api::User{*id, name, created, ""};
  }

  Result<api::Session> login(const api::Credentials& c, const std::string& addr) {
    auto key = NameKey(c.Name);
    auto t = now();
    // Both limiters are asked, and the longer wait wins. For example, name 0 and address 12 gives
    // a 429 with Retry-After 12.
    int64_t wait = std::max(loginByName.RetryAfter(key, t), loginByAddr.RetryAfter(addr, t));
    if (wait > 0) {
      return Fail(api::MakeError({.Status = 429, .Code = "rate_limited", .Msg = "too many attempts", .RetryAfter = wait}));
    }
    auto row = TRY(store->UserByKey(key));
    // A missing user costs the same hashing as a wrong password.
    static const std::string kDummy = HashPassword("dummy-password", opt.hash).value_or("");
    // The password is verified before row is tested. A missing user therefore still pays for one
    // hash check and gets the same 401.
    bool good = VerifyPassword(c.Password, row ? row->PasswordHash : kDummy) && row;
    if (!good) {
      // Only failures count. Success clears the name's counter but leaves the address counter as
      // it is.
      loginByName.Note(key, t);
      loginByAddr.Note(addr, t);
      return Fail(Problem(401, "bad_credentials", "wrong name or password"));
    }
    loginByName.Forget(key);
    auto token = TRY(NewToken());
    Time expires = t + opt.sessionLife;
    TRY(store->CreateSession(TokenHash(token), row->ID, expires));
    return api::Session{token, expires, {row->ID, row->Name, row->CreatedAt, row->Avatar}};
  }

  Result<api::Avatars> avatars(const api::User& u) {
    auto stats = TRY(store->StatsOf(u.ID, 0));
    api::Avatars out;
    // start holds total wins and tournament is always 0. Each race gets its wins, or 0 when it has
    // none.
    out.Current = u.Avatar.empty() ? std::string(api::kDefaultAvatar) : u.Avatar;
    out.Wins = {{"start", stats.Wins}, {"tournament", 0}};
    for (const auto& race : {"human", "orc", "nightelf", "undead", "random"}) {
      auto it = stats.Races.find(race);
      out.Wins[race] = it == stats.Races.end() ? 0 : it->second.Wins;
    }
    for (auto a : AvatarCatalog()) {
      // A catalog group absent from Wins is inserted by operator[] with 0 wins, so such avatars
      // unlock only when their threshold is 0.
      a.Unlocked = out.Wins[a.Group] >= a.Wins;
      out.List.push_back(std::move(a));
    }
    return out;
  }

  // The API: method and decoded path segments after "/api".
  Result<Response> endpoint(const Request& req, const std::vector<std::string>& p, std::string_view query,
                       const std::string& addr) {
    const auto method = req.method();
    // The method and the number of segments must match exactly. "*" accepts any one segment.
    auto is = [&](bhttp::verb v, std::initializer_list<std::string_view> path) {
      if (method != v || p.size() != path.size()) return false;
      size_t i = 0;
      for (auto seg : path) {
        if (seg != "*" && seg != p[i]) return false;
        ++i;
      }
      return true;
    };
    using bhttp::verb;
    if (is(verb::get, {"health"})) return reply(req, bhttp::status::ok, R"({"ok":true})");
    if (is(verb::get, {"routes"})) {
      std::vector<api::Route> routes;
      for (size_t i = 0; i < opt.routeHosts.size(); ++i) {
        // One route per reachable host, named r1, r2 and so on by position in routeHosts.
        routes.push_back({fmt::format("r{}", i + 1), fmt::format("线路{}", i + 1), opt.routeHosts[i]});
      }
      return ok(req, routes);
    }
    if (is(verb::get, {"maps"})) return ok(req, api::MapsReply{Maps()});
    if (is(verb::post, {"users"})) {
      auto t = now();
      // A registerLimit of 0 or below skips the wait check. The address is still noted after each
      // successful registration.
      if (auto wait = opt.registerLimit > 0 ? registerByAddr->RetryAfter(addr, t) : 0; wait > 0) {
        return Fail(api::MakeError({.Status = 429, .Code = "rate_limited", .Msg = "too many accounts", .RetryAfter = wait}));
      }
      auto c = TRY(body<api::Credentials>(req));
      auto user = TRY(registerUser(c.Name, c.Password, opt.hash));
      // Noted only after the user is created, so rejected attempts do not use up the limit.
      registerByAddr->Note(addr, t);
      opt.log.Info("devserver.register", {{"user", user.ID}});
      return ok(req, user);
    }
    if (is(verb::post, {"sessions"})) {
      auto c = TRY(body<api::Credentials>(req));
      auto s = TRY(login(c, addr));
      opt.log.Info("devserver.login", {{"user", s.User.ID}});
      return ok(req, s);
    }

    // Every route above this line is open. Every route below needs a valid, unexpired session.
    auto user = TRY(authenticate(req));
    if (is(verb::delete_, {"sessions", "current"})) {
      auto header = req[bhttp::field::authorization];
      // 7 is the length of "Bearer ", whose presence authenticate has already checked.
      TRY(store->DeleteSession(TokenHash(header.substr(7))));
      return reply(req, bhttp::status::ok, "{}");
    }
    if (is(verb::get, {"me"})) return ok(req, user);
    if (is(verb::get, {"me", "room"})) return ok(req, api::RoomReply{lobby->RoomOf(user.ID)});
    if (is(verb::get, {"me", "stats"})) return ok(req, TRY(store->StatsOf(user.ID, 20)));
    if (is(verb::get, {"avatars"})) return ok(req, TRY(avatars(user)));
    if (is(verb::post, {"me", "avatar"})) {
      auto b = TRY(body<api::AvatarBody>(req));
      auto a = FindAvatar(b.ID);
      if (!a) return Fail(Problem(400, "bad_avatar", "no such avatar"));
      auto mine = TRY(avatars(user));
      // The unlock is checked again here against current wins, whatever the client was shown.
      if (mine.Wins[a->Group] < a->Wins) return Fail(Problem(403, "avatar_locked", "not enough wins"));
      TRY(store->SetAvatar(user.ID, a->ID));
      lobby->AvatarChanged(user.ID, a->ID);
      return reply(req, bhttp::status::ok, "{}");
    }
    if (is(verb::get, {"users", "*", "stats"})) {
      int64_t id = 0;
      auto [end, ec] = std::from_chars(p[1].data(), p[1].data() + p[1].size(), id);
      // The id must be all digits and fit in int64. "12x" or an overflowing number gets the same
      // 404 as an unknown user.
      if (ec != std::errc() || end != p[1].data() + p[1].size()) return Fail(Problem(404, "no_user", "no such user"));
      auto row = TRY(store->UserByID(id));
      if (!row) return Fail(Problem(404, "no_user", "no such user"));
      return ok(req, TRY(store->StatsOf(id, 20)));
    }
    if (is(verb::post, {"rooms"})) {
      auto b = TRY(body<api::CreateRoomBody>(req));
      return ok(req, TRY(lobby->CreateRoom(user, b.Title, b.Map, b.MaxPlayers, b.Referees)));
    }
    if (is(verb::post, {"rooms", "leave"})) {
      TRY(lobby->LeaveRoom(user.ID));
      return reply(req, bhttp::status::ok, "{}");
    }
    // Covers rooms/{id}/{action}. join returns its own reply, while every other action returns the
    // room wrapped in RoomReply. Each action decodes only the body type it needs, and an unknown
    // action gives 404.
    if (method == verb::post && p.size() == 3 && p[0] == "rooms") {
      const std::string& id = p[1];
      const std::string& action = p[2];
      if (action == "join") return ok(req, TRY(lobby->JoinRoom(user, id)));
      auto room = [&]() -> Result<api::Room> {
        if (action == "kick") return lobby->Kick(user.ID, id, TRY(body<api::PlayerBody>(req)).Player);
        if (action == "owner") return lobby->TransferOwner(user.ID, id, TRY(body<api::PlayerBody>(req)).Player);
        if (action == "start") return lobby->Start(user.ID, id, TRY(body<api::ForceBody>(req)).Force);
        if (action == "seat") {
          auto b = TRY(body<api::SeatBody>(req));
          return lobby->Seat(user.ID, id, b.Team, b.Seat);
        }
        if (action == "computer") {
          auto b = TRY(body<api::ComputerBody>(req));
          return lobby->SetComputer(user.ID, id, b.Team, b.Seat, b.Level, b.Race);
        }
        if (action == "race") return lobby->SetRace(user.ID, id, TRY(body<api::RaceBody>(req)).Race);
        if (action == "color") return lobby->SetColor(user.ID, id, TRY(body<api::ColorBody>(req)).Color);
        if (action == "ready") return lobby->SetReady(user.ID, id, TRY(body<api::ReadyBody>(req)).Ready);
        return Fail(Problem(404, "not_found", "no such endpoint"));
      }();
      return ok(req, api::RoomReply{TRY(std::move(room))});
    }
    if (p.size() == 2 && p[0] == "chat") {
      if (method == verb::get) {
        int64_t after = 0;
        auto a = queryValue(query, "after");
        // A missing or non-numeric after leaves 0, because from_chars leaves the value untouched
        // when it fails.
        std::from_chars(a.data(), a.data() + a.size(), after);
        return ok(req, api::MessagesReply{TRY(lobby->History(user.ID, p[1], after))});
      }
      if (method == verb::post) {
        auto b = TRY(body<api::TextBody>(req));
        return ok(req, api::MessageReply{TRY(lobby->Chat(user, p[1], b.Text))});
      }
    }
    return Fail(Problem(404, "not_found", "no such endpoint"));
  }

  Response handle(const Request& req, const std::string& addr) {
    std::string_view target = req.target();
    std::string_view query;
    // The query is split off before the path is split on '/' and decoded, so escapes cannot create
    // new separators.
    if (auto q = target.find('?'); q != std::string_view::npos) {
      query = target.substr(q + 1);
      target = target.substr(0, q);
    }
    std::vector<std::string> segs;
    // "/" gives one empty segment, and "/api/" gives "api" and "". After "api" is removed, the
    // empty segment matches no route and gives 404.
    for (size_t start = 1; start <= target.size();) {
      auto slash = target.find('/', start);
      auto seg = unescape(target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (!seg) return problem(req, Problem(400, "bad_request", "malformed path"));
      segs.push_back(std::move(*seg));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    // Images need no session. A name is served only if the catalog knows it, and the response may
    // be cached for a day.
    if (segs.size() == 2 && req.method() == bhttp::verb::get && (segs[0] == "avatars" || segs[0] == "maps")) {
      bool avatar = segs[0] == "avatars";
      std::string_view ext = avatar ? ".gif" : ".png";
      const std::string& file = segs[1];
      // The file name must be longer than its extension, so a bare ".gif" is rejected. "x.gif"
      // looks up avatar "x".
      if (file.size() > ext.size() && file.compare(file.size() - ext.size(), ext.size(), ext) == 0) {
        auto name = file.substr(0, file.size() - ext.size());
        if (avatar ? FindAvatar(name).has_value() : FindMap(name).has_value()) {
          auto res = reply(req, bhttp::status::ok, avatar ? AvatarGif(name) : MapPng(name),
                           avatar ? "image/gif" : "image/png");
          res.set(bhttp::field::cache_control, "public, max-age=86400");
          return res;
        }
      }
      return problem(req, Problem(404, "not_found", "no such image"));
    }
    if (segs.empty() || segs[0] != "api") return problem(req, Problem(404, "not_found", "no such endpoint"));
    segs.erase(segs.begin());
    auto res = endpoint(req, segs, query, addr);
    if (!res) return problem(req, res.error());
    return std::move(*res);
  }

  awaitable<void> realtime(beast::tcp_stream stream, Request req) {
    // The upgrade request is authenticated before the WebSocket handshake. A failure is answered
    // as a plain HTTP error on a closing connection.
    auto user = authenticate(req);
    if (!user) {
      auto res = problem(req, user.error());
      res.keep_alive(false);
      co_await bhttp::async_write(stream, res, kTuple);
      co_return;
    }
    auto conn = std::make_shared<WsConn>(std::move(stream), kMaxQueued);
    auto& ws = conn->ws();
    ws.read_message_max(kMaxWsMessage);
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    auto [ec] = co_await ws.async_accept(req, kTuple);
    if (ec) co_return;
    int64_t id = user->ID;
    // Adding the connection to the hub is passed to Lobby::Connect as a callback instead of being
    // done here.
    lobby->Connect(*user, [&] { hub.Add(id, conn); });
    // The writer coroutine drains the connection's queue on the same strand as this reader.
    asio::co_spawn(ws.get_executor(), conn->Writer(), asio::detached);
    beast::flat_buffer buf;
    for (;;) {
      auto [rec, n] = co_await ws.async_read(buf, kTuple);
      if (rec) break;
      auto text = beast::buffers_to_string(buf.data());
      buf.consume(buf.size());
      auto msg = json::Decode<realtime::Msg>(text);
      if (!msg || msg->Type != "ping") continue;  // nothing else is read from clients
      realtime::Msg pong;
      pong.Type = "pong";
      pong.Seq = msg->Seq;
      // The pong repeats the client's Seq so it can match the answer. The reported RTT then goes
      // to the lobby.
      conn->Queue(std::make_shared<const std::string>(json::Encode(pong)));
      lobby->Ping(id, msg->RTTMs);
    }
    // Reached on any read error, including the peer closing. The hub stops sending to the
    // connection before the lobby hears the user left.
    hub.Remove(id, conn);
    conn->Close();
    lobby->Disconnect(id);
  }

  awaitable<void> session(tcp::socket socket) {
    std::string addr;
    {
      boost::system::error_code ec;
      auto ep = socket.remote_endpoint(ec);
      // The remote address keys the per-address rate limits. It stays empty if the lookup fails.
      if (!ec) addr = ep.address().to_string();
    }
    beast::tcp_stream stream(std::move(socket));
    // Kept across requests, so bytes of a pipelined next request that were already read are not
    // lost.
    beast::flat_buffer buf;
    for (;;) {
      // A fresh parser for each request applies the 64 KiB body limit, a 16 KiB header limit and a
      // 60 s read deadline.
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(kMaxBody);
      parser.header_limit(16 * 1024);
      stream.expires_after(std::chrono::seconds(60));
      auto [ec, n] = co_await bhttp::async_read(stream, buf, parser, kTuple);
      if (ec) {
        if (ec == bhttp::error::body_limit || ec == bhttp::error::header_limit) {
          // The parsed request is not available after a limit error, so the 413 is built against
          // an empty request.
          Request r;
          auto res = reply(r, bhttp::status::payload_too_large, R"({"error":"bad_request","msg":"request too large"})");
          res.keep_alive(false);
          co_await bhttp::async_write(stream, res, kTuple);
        }
        break;
      }
      Request req = parser.release();
      if (websocket::is_upgrade(req)) {
        // Only an exact target of /api/ws upgrades. The stream deadline is turned off because the
        // WebSocket sets its own timeouts.
        if (req.target() == "/api/ws") {
          stream.expires_never();
          co_await realtime(std::move(stream), std::move(req));
          co_return;
        }
        auto res = problem(req, Problem(404, "not_found", "no such endpoint"));
        res.keep_alive(false);
        co_await bhttp::async_write(stream, res, kTuple);
        break;
      }
      Response res = handle(req, addr);
      auto [wec, wn] = co_await bhttp::async_write(stream, res, kTuple);
      // The connection ends after a write error or after any response that is not keep-alive.
      if (wec || !res.keep_alive()) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  awaitable<void> acceptLoop(tcp::acceptor& acceptor) {
    for (;;) {
      // Each socket gets its own strand, so one session's handlers never run at the same time on
      // the several io threads.
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), kTuple);
      if (ec) {
        // Cancelling or closing the acceptor ends the loop. Other accept errors are skipped and
        // accepting goes on.
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      asio::co_spawn(socket.get_executor(), session(std::move(socket)), asio::detached);
    }
  }

  awaitable<void> tickLoop() {
    for (;;) {
      ticker.expires_after(std::chrono::milliseconds(200));
      auto [ec] = co_await ticker.async_wait(kTuple);
      // The destructor cancels the timer, which ends the loop.
      if (ec) co_return;
      lobby->Tick();
    }
  }

  Status bind(const std::string& host, uint16_t atPort) {
    boost::system::error_code ec;
    // The host must be a literal IP address, because no name lookup is done.
    auto ip = asio::ip::make_address(host, ec);
    if (ec) return Fail("devserver: listen {}: not an IP address", host);
    tcp::acceptor a(ioc);
    tcp::endpoint ep(ip, atPort);
    // Each step returns its error code, so the chain stops at the first failure and ec then holds
    // the reason given in the message.
    if (!a.open(ep.protocol(), ec) && !a.set_option(tcp::acceptor::reuse_address(true), ec) && !a.bind(ep, ec) &&
        !a.listen(asio::socket_base::max_listen_connections, ec)) {
      if (port == 0) port = a.local_endpoint().port();
      acceptors.push_back(std::move(a));
      return Ok();
    }
    return Fail("devserver: listen {}:{}: {}", host, atPort, ec.message());
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Server>> Server::Start(ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(options);
  // The limiter is never built with a count below 1. When the limit is off, endpoint never asks it
  // for a wait.
  impl->registerByAddr.emplace(std::max(impl->opt.registerLimit, 1), std::chrono::seconds(600));
  impl->store = TRY(Store::Open(impl->opt.db));
  std::unique_ptr<Gateway> gateway;
  if (!impl->opt.gateway.empty()) {
    // The gateway listens before the lobby is built, because its actual address goes into the
    // lobby options. Serve is only called once the lobby exists.
    gateway = TRY(Gateway::Listen({impl->opt.gateway, impl->opt.announceEvery, impl->opt.countdown, impl->opt.log}));
    impl->opt.lobby.gateway = gateway->Addr();
  }
  impl->lobby = std::make_unique<Lobby>(*impl->store, impl->hub, impl->opt.lobby);
  if (gateway) {
    gateway->Serve(*impl->lobby);
    impl->gateway = std::move(gateway);
  }

  auto hp = net::SplitHostPort(impl->opt.listen);
  if (!hp) return Fail("devserver: listen {}: {}", impl->opt.listen, hp.error());
  // A missing host, as in ":8080", binds 127.0.0.1.
  impl->host = hp->first.empty() ? "127.0.0.1" : hp->first;
  TRY(impl->bind(impl->host, hp->second));
  // Routes only make sense where they reach this very server.
  std::vector<std::string> reachable;
  for (const auto& h : impl->opt.routeHosts) {
    // Each extra route host must bind on the same port as the main address. Hosts that fail are
    // dropped without error and are not listed by /api/routes.
    if (impl->bind(h, impl->port)) reachable.push_back(h);
  }
  impl->opt.routeHosts = reachable;

  // The accept loops and the tick loop share tickStrand, as the member comment requires.
  for (auto& a : impl->acceptors) asio::co_spawn(impl->tickStrand, impl->acceptLoop(a), asio::detached);
  asio::co_spawn(impl->tickStrand, impl->tickLoop(), asio::detached);
  auto* raw = impl.get();
  // At least one thread. raw stays valid because the Server keeps Impl alive until its destructor
  // has joined these threads.
  for (int i = 0; i < std::max(1, impl->opt.threads); ++i) raw->threads.emplace_back([raw] { raw->ioc.run(); });
  impl->opt.log.Info("devserver.listen", {{"addr", fmt::format("{}:{}", impl->host, impl->port)},
                                          {"routes", static_cast<int64_t>(reachable.size())}});
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() {
  // Closing the acceptors and cancelling the ticker is posted to the strand where their loops run,
  // not done from the calling thread.
  asio::post(impl_->tickStrand, [this] {
    for (auto& a : impl_->acceptors) {
      boost::system::error_code ignored;
      a.close(ignored);
    }
    impl_->ticker.cancel();
  });
  impl_->hub.CloseAll();
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
}

std::string Server::Base() const {
  auto host = impl_->host.find(':') != std::string::npos ? "[" + impl_->host + "]" : impl_->host;
  return fmt::format("http://{}:{}", host, impl_->port);
}
uint16_t Server::Port() const { return impl_->port; }
std::string Server::GatewayAddr() const { return impl_->gateway ? impl_->gateway->Addr() : ""; }
Lobby& Server::lobby() { return *impl_->lobby; }
Store& Server::store() { return *impl_->store; }

// Goes through the same name and password checks as registration over HTTP, but uses the caller's
// hash cost and no rate limit.
Result<api::User> Server::AddUser(const std::string& name, const std::string& password, HashCost cost) {
  return impl_->registerUser(name, password, cost);
}

}  // namespace kyt::devserver
