#pragma once
// The server's durable state in SQLite: accounts, sessions, chat history and finished games.
// Every statement binds its values; no text from outside ever becomes SQL.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/api/records.hpp"
#include "internal/base/error.hpp"

struct sqlite3;

namespace kyt::devserver {

struct UserRow {
  int64_t ID = 0;
  std::string Name;
  std::string PasswordHash;
  std::string CreatedAt;
  std::string Avatar;
};

struct SessionRow {
  int64_t UserID = 0;
  Time ExpiresAt;
};

// CreateUser's error when the name is taken.
extern const Error ErrNameTaken;

// Thread safety: every member may be called from any thread (one lock around the connection).
class Store {
 public:
  // Opens (creating when needed) the database at `path`; ":memory:" keeps everything in memory.
  static Result<std::unique_ptr<Store>> Open(const std::string& path);
  ~Store();

  // The new user's id; fails with the error "name_taken" when `nameKey` is in use.
  Result<int64_t> CreateUser(const std::string& name, const std::string& nameKey, const std::string& passwordHash,
                             const std::string& createdAt);
  Result<std::optional<UserRow>> UserByKey(const std::string& nameKey);
  Result<std::optional<UserRow>> UserByID(int64_t id);
  Status SetAvatar(int64_t user, const std::string& avatar);

  Status CreateSession(const std::string& tokenHash, int64_t user, Time expiresAt);
  Result<std::optional<SessionRow>> SessionByHash(const std::string& tokenHash);
  Status DeleteSession(const std::string& tokenHash);

  // Stores `m` (its ID is ignored) and returns the id given to it.
  Result<int64_t> AddChat(const api::ChatMessage& m);
  // Up to `limit` messages of `channel` with an id above `after`, oldest first (the latest ones
  // when there are more).
  Result<std::vector<api::ChatMessage>> ChatAfter(const std::string& channel, int64_t after, int limit);

  // Stores a finished game with its line-up; returns its id.
  Result<int64_t> AddGame(const api::GameSummary& game);
  // Wins, losses, per-race results and the latest games (at most `recent`) of `user`.
  Result<api::Stats> StatsOf(int64_t user, int recent);

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  Status exec(const char* sql);
  std::mutex mu_;
  sqlite3* db_;
};

}  // namespace kyt::devserver
