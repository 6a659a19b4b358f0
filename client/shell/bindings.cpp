/*
 * Dispatches the page's JSON call messages to App members through a static table keyed by
 * operation name. Handle parses the envelope and echoes its id. Call looks up the name, checks the
 * argument count, and runs the bound lambda, which reads each argument by its declared C++ type
 * before calling App. Results become JSON through ToJson, a successful Status becomes null, and
 * argument failures are rewritten into one message naming the operation.
 */
#include "client/shell/bindings.hpp"

#include <functional>
#include <map>

namespace kyt::shell {

namespace {

using Args = json::Json;

Error wrongCall(std::string_view op) { return Errorf("调用 {} 的参数不对", op); }

// An argument missing or of the wrong type (turned into wrongCall with the operation's name).
const Error& badArgs() {
  // A single static instance: Call compares the returned error with it to tell a type mismatch
  // apart from the operation's own error.
  static const Error e("bad arguments");
  return e;
}

// The argument at `i` as a T; false when it is missing or of another type.
template <class T>
bool arg(const Args& args, size_t i, T& out) {
  if (i >= args.size()) return false;
  const auto& v = args[i];
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
  } else if constexpr (std::is_same_v<T, int64_t>) {
    // Only a JSON integer passes; 3.5 or "3" makes the whole call fail as bad arguments.
    if (!v.is_number_integer()) return false;
    out = v.get<int64_t>();
  } else {
    json::ReadError err;
    // Any other T is read through json::Codec<T>; the codec's error detail is dropped and only
    // false comes back.
    if (!json::Codec<T>::Read(v, out, err)) return false;
  }
  return true;
}

template <class T>
json::OJson ok(const T& v) {
  return json::ToJson(v);
}

// A successful Status answers the page with JSON null.
Result<json::OJson> done(const Status& st) {
  if (!st) return Fail(st.error());
  return json::OJson(nullptr);
}

template <class T>
Result<json::OJson> done(const Result<T>& r) {
  if (!r) return Fail(r.error());
  return ok(*r);
}

using Op = std::function<Result<json::OJson>(gui::App&, const Args&)>;

// Binds `fn(app, a0, a1, ...)` with arguments read by type from the call.
template <class... A, class F>
std::pair<size_t, Op> bind(F fn) {
  // The first member is the arity, which Call checks before any argument is read.
  return {sizeof...(A), [fn](gui::App& app, const Args& args) -> Result<json::OJson> {
            std::tuple<A...> values;
            bool good = true;
            size_t i = 0;
            // The fold runs left to right, so argument i fills the i-th tuple element; after a
            // failure `good` short-circuits the remaining reads. For bind<string, int64_t> with
            // ["c", "x"], "c" is read, "x" fails, and badArgs is returned without calling fn.
            std::apply([&](auto&... v) { ((good = good && arg(args, i++, v)), ...); }, values);
            if (!good) return Fail(badArgs());
            return std::apply([&](auto&... v) { return fn(app, v...); }, values);
          }};
}

// Built once on first use as a function-local static; std::less<> lets find take the string_view
// name without building a string.
const std::map<std::string, std::pair<size_t, Op>, std::less<>>& table() {
  using gui::App;
  using std::string;
  static const std::map<std::string, std::pair<size_t, Op>, std::less<>> ops = {
      {"Who", bind<>([](App& a) -> Result<json::OJson> { return ok(a.Who()); })},
      {"Login", bind<string, string>([](App& a, const string& n, const string& p) { return done(a.Login(n, p)); })},
      {"Register", bind<string, string>([](App& a, const string& n, const string& p) { return done(a.Register(n, p)); })},
      {"Logout", bind<>([](App& a) { a.Logout(); return done(Ok()); })},
      {"Conn", bind<>([](App& a) -> Result<json::OJson> { return ok(a.Conn()); })},
      {"Rooms", bind<>([](App& a) -> Result<json::OJson> { return ok(a.Rooms()); })},
      {"Users", bind<>([](App& a) -> Result<json::OJson> { return ok(a.Users()); })},
      {"Online", bind<>([](App& a) -> Result<json::OJson> { return json::OJson(a.Online()); })},
      {"Pings", bind<>([](App& a) -> Result<json::OJson> { return ok(a.Pings()); })},
      {"ChatHistory", bind<string, int64_t>([](App& a, const string& c, int64_t after) { return done(a.ChatHistory(c, after)); })},
      {"ChatSend", bind<string, string>([](App& a, const string& c, const string& t) { return done(a.ChatSend(c, t)); })},
      {"Avatars", bind<>([](App& a) { return done(a.Avatars()); })},
      {"SetAvatar", bind<string>([](App& a, const string& id) { return done(a.SetAvatar(id)); })},
      {"Stats", bind<>([](App& a) { return done(a.Stats()); })},
      {"UserStats", bind<int64_t>([](App& a, int64_t u) { return done(a.UserStats(u)); })},
      {"Maps", bind<>([](App& a) { return done(a.Maps()); })},
      {"CreateRoom", bind<string, string, int64_t, bool>([](App& a, const string& t, const string& m, int64_t n, bool r) {
         return done(a.CreateRoom(t, m, n, r));
       })},
      {"JoinRoom", bind<string>([](App& a, const string& id) { return done(a.JoinRoom(id)); })},
      {"LeaveRoom", bind<>([](App& a) { return done(a.LeaveRoom()); })},
      {"Kick", bind<string, int64_t>([](App& a, const string& r, int64_t u) { return done(a.Kick(r, u)); })},
      {"TransferOwner", bind<string, int64_t>([](App& a, const string& r, int64_t u) { return done(a.TransferOwner(r, u)); })},
      {"Seat", bind<string, int64_t, int64_t>([](App& a, const string& r, int64_t t, int64_t s) { return done(a.Seat(r, t, s)); })},
      {"SetComputer",
       bind<string, int64_t, int64_t, string, string>(
           [](App& a, const string& r, int64_t t, int64_t s, const string& l, const string& race) {
             return done(a.SetComputer(r, t, s, l, race));
           })},
      {"SetRace", bind<string, string>([](App& a, const string& r, const string& race) { return done(a.SetRace(r, race)); })},
      {"SetColor", bind<string, string>([](App& a, const string& r, const string& c) { return done(a.SetColor(r, c)); })},
      {"SetReady", bind<string, bool>([](App& a, const string& r, bool on) { return done(a.SetReady(r, on)); })},
      {"StartGame", bind<string, bool>([](App& a, const string& r, bool force) { return done(a.StartGame(r, force)); })},
      {"Play", bind<>([](App& a) -> Result<json::OJson> { return ok(a.Play()); })},
      {"UIError", bind<string>([](App& a, const string& m) { a.UIError(m); return done(Ok()); })},
  };
  return ops;
}

}  // namespace

Result<json::OJson> Bindings::Call(std::string_view op, const json::Json& args) const {
  const auto& ops = table();
  auto it = ops.find(op);
  if (it == ops.end()) return Fail("没有这个操作：{}", op);
  // A missing or null args counts as an empty array, so operations without arguments may omit it.
  const Args& list = args.is_null() ? Args::array() : args;
  // Extra arguments are rejected just like missing ones, before any is read.
  if (!list.is_array() || list.size() != it->second.first) return Fail(wrongCall(op));
  auto r = it->second.second(app_, list);
  // Only the argument-type failure is translated; an error from App itself passes through with its
  // own text.
  if (!r && r.error() == badArgs()) return Fail(wrongCall(op));
  return r;
}

std::string Bindings::Handle(std::string_view message) const {
  json::OJson reply = json::OJson::object();
  auto parsed = json::Parse(message);
  if (!parsed || !parsed->is_object()) {
    reply["id"] = nullptr;
    reply["err"] = "调用格式不对";
    return json::Dump(reply);
  }
  const auto& m = *parsed;
  // The id is copied back as given, of any JSON type, so the page can match replies to calls; a
  // missing id becomes null.
  reply["id"] = m.contains("id") ? json::OJson(m["id"]) : json::OJson(nullptr);
  if (!m.contains("op") || !m["op"].is_string()) {
    // A valid object without a string op still echoes its id, unlike unparsable input, which gets
    // a null id.
    reply["err"] = "调用格式不对";
    return json::Dump(reply);
  }
  auto r = Call(m["op"].get_ref<const std::string&>(), m.contains("args") ? m["args"] : json::Json());
  if (r) {
    reply["ok"] = std::move(*r);
  } else {
    reply["err"] = r.error().Text();
  }
  return json::Dump(reply);
}

std::vector<std::string> Bindings::Names() {
  std::vector<std::string> out;
  // Names come out in the map's sorted order.
  for (const auto& [name, op] : table()) out.push_back(name);
  return out;
}

std::string EventMessage(std::string_view event, const json::OJson& payload) {
  json::OJson m = json::OJson::object();
  m["event"] = std::string(event);
  m["data"] = payload;
  return json::Dump(m);
}

}  // namespace kyt::shell
