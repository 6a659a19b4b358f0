#pragma once
// The demo platform: bots online, rooms in every state, chat and finished games, and a little life
// afterwards, so that a new user sees a living lobby.

#include "devserver/server.hpp"
#include "internal/base/context.hpp"

namespace kyt::devserver {

// Fills the server with the demo's players, rooms, chat and statistics.
Status SeedDemo(Server& server);
// Keeps the demo alive until `ctx` ends: bots chat, report latencies and come and go.
void RunDemoLife(const Context& ctx, Server& server);

}  // namespace kyt::devserver
