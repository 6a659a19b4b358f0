/*
 * Keeps the development server's accounts, sessions, chat and finished games in one SQLite
 * connection. Open sets up the connection and applies the schema. Each public method then takes
 * mu_, builds a Stmt, binds its values, steps, and turns the Stmt's result code into a Status or
 * Result. Stmt carries the first SQLite error through bind and step, so callers check it once at
 * the end. AddGame is the one method that wraps several writes in a transaction.
 */
#include "devserver/store.hpp"

#include <sqlite3.h>

#include "internal/base/defer.hpp"

namespace kyt::devserver {

const Error ErrNameTaken("name_taken");

namespace {

// A prepared statement with its bindings, finalised on scope exit.
class Stmt {
 public:
  // If preparing fails, s_ stays null and rc_ holds the error, so every later bind and step is
  // skipped. Finalising a null statement is a no-op in SQLite.
  Stmt(sqlite3* db, const char* sql) : db_(db) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int i, int64_t v) {
    // A bind runs only while everything before it succeeded, so status() reports the first
    // failure.
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so `v` may be gone before step(). The explicit
    // length keeps embedded zero bytes, and an empty string binds as empty text rather than NULL.
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while rows come; false at the end. Errors end the walk and show in status().
  bool step() {
    // SQLITE_ROW must still allow the next step. Any other code besides OK is an earlier error and
    // ends the walk.
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW) return false;
    rc_ = sqlite3_step(s_);
    if (rc_ == SQLITE_ROW) return true;
    if (rc_ == SQLITE_DONE) rc_ = SQLITE_OK;
    return false;
  }
  Status status() const {
    if (rc_ == SQLITE_OK || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE) return Ok();
    // sqlite3_errmsg describes the connection's latest failure. Callers hold mu_, so no other
    // statement can have replaced it.
    return Fail("devserver: sqlite: {}", sqlite3_errmsg(db_));
  }
  int code() const { return rc_; }
  int64_t i64(int col) const { return sqlite3_column_int64(s_, col); }
  std::string text(int col) const {
    // The text is fetched before its byte count, so the count measures the converted text. A NULL
    // value gives an empty string, and embedded zero bytes are kept.
    auto* p = sqlite3_column_text(s_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s_, col)))
             : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
  int rc_;
};

// IF NOT EXISTS lets this run on every Open against an existing file. foreign_keys is a
// per-connection setting, so it is set here each time. AUTOINCREMENT keeps chat ids from being
// reused, which ChatAfter's `after` cursor relies on. The indexes serve ChatAfter's channel/id
// scan and StatsOf's per-user lookups.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA foreign_keys=ON;
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY, name TEXT NOT NULL, name_key TEXT NOT NULL UNIQUE,
  pw_hash TEXT NOT NULL, created_at TEXT NOT NULL, avatar TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS sessions(
  token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), expires_us INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS chat(
  id INTEGER PRIMARY KEY AUTOINCREMENT, channel TEXT NOT NULL, sender INTEGER NOT NULL, name TEXT NOT NULL,
  avatar TEXT NOT NULL, text TEXT NOT NULL, at_us INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS chat_by_channel ON chat(channel, id);
CREATE TABLE IF NOT EXISTS games(
  id INTEGER PRIMARY KEY, map TEXT NOT NULL, map_title TEXT NOT NULL, started_us INTEGER NOT NULL,
  dur_s INTEGER NOT NULL, players INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS game_players(
  game_id INTEGER NOT NULL REFERENCES games(id), user_id INTEGER NOT NULL, name TEXT NOT NULL,
  avatar TEXT NOT NULL, team INTEGER NOT NULL, race TEXT NOT NULL, color TEXT NOT NULL, result TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS game_players_by_user ON game_players(user_id, game_id);
)sql";

// Instants are stored as integer counts since the epoch in the *_us columns, and fromMicros reads
// them back as microseconds.
int64_t micros(Time t) { return t.time_since_epoch().count(); }
Time fromMicros(int64_t us) { return Time{std::chrono::microseconds{us}}; }

}  // namespace

Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still hand back a connection carrying the message; without one, only the
    // code can be described. sqlite3_close accepts null.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return Fail("devserver: open database {}: {}", path, msg);
  }
  // A statement waits up to 5000 ms for another connection's lock before failing with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  // The constructor is private, so make_unique cannot reach it. If the schema fails below,
  // destroying `s` closes the connection.
  std::unique_ptr<Store> s(new Store(db));
  TRY(s->exec(kSchema));
  return s;
}

Store::~Store() { sqlite3_close(db_); }

Status Store::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    return Fail("devserver: sqlite: {}", msg);
  }
  return Ok();
}

Result<int64_t> Store::CreateUser(const std::string& name, const std::string& nameKey, const std::string& passwordHash,
                                  const std::string& createdAt) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "INSERT INTO users(name, name_key, pw_hash, created_at) VALUES(?, ?, ?, ?)");
  s.bind(1, name).bind(2, nameKey).bind(3, passwordHash).bind(4, createdAt);
  s.step();
  // Every column is bound from a string, so the UNIQUE name_key is the constraint this insert can
  // break, and that failure becomes ErrNameTaken.
  if (s.code() == SQLITE_CONSTRAINT) return Fail(ErrNameTaken);
  TRY(s.status());
  // This is read under mu_, so no other insert on the connection can move the last rowid first.
  return sqlite3_last_insert_rowid(db_);
}

namespace {
const char* kUserColumns = "SELECT id, name, pw_hash, created_at, avatar FROM users ";
UserRow readUser(const Stmt& s) { return {s.i64(0), s.text(1), s.text(2), s.text(3), s.text(4)}; }
}  // namespace

Result<std::optional<UserRow>> Store::UserByKey(const std::string& nameKey) {
  std::lock_guard lock(mu_);
  // The temporary string lives until the end of this full expression, which is long enough for the
  // constructor to prepare from its c_str().
  Stmt s(db_, (std::string(kUserColumns) + "WHERE name_key = ?").c_str());
  s.bind(1, nameKey);
  if (s.step()) return std::optional<UserRow>(readUser(s));
  TRY(s.status());
  return std::optional<UserRow>();
}

Result<std::optional<UserRow>> Store::UserByID(int64_t id) {
  std::lock_guard lock(mu_);
  Stmt s(db_, (std::string(kUserColumns) + "WHERE id = ?").c_str());
  s.bind(1, id);
  if (s.step()) return std::optional<UserRow>(readUser(s));
  TRY(s.status());
  return std::optional<UserRow>();
}

Status Store::SetAvatar(int64_t user, const std::string& avatar) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "UPDATE users SET avatar = ? WHERE id = ?");
  s.bind(1, avatar).bind(2, user);
  s.step();
  return s.status();
}

Status Store::CreateSession(const std::string& tokenHash, int64_t user, Time expiresAt) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "INSERT INTO sessions(token_hash, user_id, expires_us) VALUES(?, ?, ?)");
  s.bind(1, tokenHash).bind(2, user).bind(3, micros(expiresAt));
  s.step();
  return s.status();
}

Result<std::optional<SessionRow>> Store::SessionByHash(const std::string& tokenHash) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT user_id, expires_us FROM sessions WHERE token_hash = ?");
  s.bind(1, tokenHash);
  // Expiry is not checked here; the stored time is returned for the caller to compare.
  if (s.step()) return std::optional<SessionRow>(SessionRow{s.i64(0), fromMicros(s.i64(1))});
  TRY(s.status());
  return std::optional<SessionRow>();
}

Status Store::DeleteSession(const std::string& tokenHash) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "DELETE FROM sessions WHERE token_hash = ?");
  s.bind(1, tokenHash);
  s.step();
  return s.status();
}

Result<int64_t> Store::AddChat(const api::ChatMessage& m) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "INSERT INTO chat(channel, sender, name, avatar, text, at_us) VALUES(?, ?, ?, ?, ?, ?)");
  s.bind(1, m.Channel).bind(2, m.From).bind(3, m.Name).bind(4, m.Avatar).bind(5, m.Text).bind(6, micros(m.At));
  s.step();
  TRY(s.status());
  return sqlite3_last_insert_rowid(db_);
}

Result<std::vector<api::ChatMessage>> Store::ChatAfter(const std::string& channel, int64_t after, int limit) {
  std::lock_guard lock(mu_);
  // The inner query takes the newest `limit` rows above `after`, and the outer query puts them
  // oldest first. Example: ids 1..10, after 3, limit 4 → inner 10, 9, 8, 7 → result 7, 8, 9, 10,
  // so ids 4 to 6 are skipped. A negative limit means no limit in SQLite.
  Stmt s(db_,
         "SELECT id, channel, sender, name, avatar, text, at_us FROM "
         "(SELECT * FROM chat WHERE channel = ? AND id > ? ORDER BY id DESC LIMIT ?) ORDER BY id");
  s.bind(1, channel).bind(2, after).bind(3, limit);
  std::vector<api::ChatMessage> out;
  while (s.step()) {
    out.push_back({s.i64(0), s.text(1), s.i64(2), s.text(3), s.text(4), s.text(5), fromMicros(s.i64(6))});
  }
  TRY(s.status());
  return out;
}

Result<int64_t> Store::AddGame(const api::GameSummary& g) {
  std::lock_guard lock(mu_);
  TRY(exec("BEGIN"));
  // The Defer is declared before any Stmt, so on an early return the statements are finalised
  // first and ROLLBACK runs last; a ROLLBACK failure is ignored.
  Defer rollback([&] { (void)exec("ROLLBACK"); });
  Stmt s(db_, "INSERT INTO games(map, map_title, started_us, dur_s, players) VALUES(?, ?, ?, ?, ?)");
  s.bind(1, g.Map).bind(2, g.MapTitle).bind(3, micros(g.StartedAt)).bind(4, g.DurS).bind(5, g.Players);
  s.step();
  TRY(s.status());
  // The id is taken right after the games insert, before any game_players insert changes it.
  int64_t id = sqlite3_last_insert_rowid(db_);
  for (const auto& p : g.Lineup) {
    Stmt ps(db_,
            "INSERT INTO game_players(game_id, user_id, name, avatar, team, race, color, result) "
            "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    ps.bind(1, id).bind(2, p.ID).bind(3, p.Name).bind(4, p.Avatar).bind(5, p.Team).bind(6, p.Race).bind(7, p.Color);
    ps.bind(8, p.Result);
    ps.step();
    TRY(ps.status());
  }
  // If COMMIT fails, the Defer still rolls back; it is cancelled only after a successful commit.
  TRY(exec("COMMIT"));
  rollback.Cancel();
  return id;
}

Result<api::Stats> Store::StatsOf(int64_t user, int recent) {
  std::lock_guard lock(mu_);
  api::Stats st;
  {
    Stmt s(db_, "SELECT id, name, avatar FROM users WHERE id = ?");
    s.bind(1, user);
    if (s.step()) st.User = {s.i64(0), s.text(1), s.text(2)};
    TRY(s.status());
  }
  {
    // Rows are grouped by race and by whether result is exactly 'win' (1 or 0), so any other
    // result counts as a loss. Example: 3 wins and 2 other results as human give (human,1,3) and
    // (human,0,2), making Races["human"] 3/2 and adding the same to the totals.
    Stmt s(db_, "SELECT race, result = 'win', COUNT(*) FROM game_players WHERE user_id = ? GROUP BY race, result = 'win'");
    s.bind(1, user);
    while (s.step()) {
      auto& wl = st.Races[s.text(0)];
      (s.i64(1) ? wl.Wins : wl.Losses) += s.i64(2);
      (s.i64(1) ? st.Wins : st.Losses) += s.i64(2);
    }
    TRY(s.status());
  }
  std::vector<int64_t> games;
  {
    Stmt s(db_,
           "SELECT g.id, g.map, g.map_title, g.started_us, g.dur_s, g.players, p.race, p.result FROM games g "
           "JOIN game_players p ON p.game_id = g.id WHERE p.user_id = ? ORDER BY g.id DESC LIMIT ?");
    s.bind(1, user).bind(2, recent);
    while (s.step()) {
      api::GameSummary g;
      g.ID = s.i64(0);
      g.Map = s.text(1);
      g.MapTitle = s.text(2);
      g.StartedAt = fromMicros(s.i64(3));
      g.DurS = s.i64(4);
      g.Players = s.i64(5);
      g.Race = s.text(6);
      g.Result = s.text(7);
      st.Recent.push_back(std::move(g));
    }
    TRY(s.status());
  }
  // One more query per recent game fills its full line-up, all under the same lock hold.
  for (auto& g : st.Recent) {
    Stmt s(db_, "SELECT user_id, name, avatar, team, race, color, result FROM game_players WHERE game_id = ?");
    s.bind(1, g.ID);
    while (s.step()) g.Lineup.push_back({s.i64(0), s.text(1), s.text(2), s.i64(3), s.text(4), s.text(5), s.text(6)});
    TRY(s.status());
  }
  return st;
}

}  // namespace kyt::devserver
