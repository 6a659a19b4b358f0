/*
 * Linear lookups over a decoded Room that return copies: the first computer at a team and seat,
 * the first member with a user ID, and the members that are neither the owner nor ready.
 */
#include "client/api/records.hpp"

namespace kyt::api {

std::optional<Computer> Room::ComputerAt(int64_t team, int64_t seat) const {
  for (const auto& c : Computers) {
    if (c.Team == team && c.Seat == seat) return c;
  }
  return std::nullopt;
}

std::optional<api::Member> Room::Member(int64_t id) const {
  for (const auto& m : Members) {
    if (m.ID == id) return m;
  }
  return std::nullopt;
}

std::vector<api::Member> Room::NotReady() const {
  std::vector<api::Member> out;
  for (const auto& m : Members) {
    if (m.ID != Owner && !m.Ready) out.push_back(m);
  }
  return out;
}

}  // namespace kyt::api
