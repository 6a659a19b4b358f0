// The play of the room the user is in: room state feed, game bridge, game launch, notices.
#include "client/gameping/gameping.hpp"
#include "client/gui/app_internal.hpp"
#include "client/launcher/launcher.hpp"
#include "client/launcher/settings.hpp"
#include "proto/gw/gw.hpp"

namespace kyt::gui {

namespace {

// The settings file of the per-user data folder; defaults when it cannot be read.
launcher::Settings loadSettings() {
  auto dir = session::Dir();
  if (!dir) return {};
  return launcher::LoadSettings(*dir).first;
}

// Falls back to a numbered label when there is no room or the player is not listed in it.
std::string nameIn(const api::Room* room, int64_t id) {
  if (room) {
    if (auto m = room->Member(id)) return m->Name;
  }
  return fmt::format("玩家 {}", id);
}

// Unknown reasons, "left" among them, get the plain phrase.
std::string leftText(const std::string& reason) {
  if (reason == "kicked") return "被移出了房间";
  if (reason == "disconnected") return "掉线，离开了房间";
  if (reason == "not_arrived") return "没进魔兽大厅，被移出了房间";
  return "离开了房间";
}

}  // namespace

// With no play, the page gets an empty PlayState, whose empty room ID means "not in a room".
PlayState App::Play() {
  std::lock_guard lock(mu_);
  if (!play_) return {};
  return {play_->roomID, play_->missing, play_->war3};
}

void App::emitPlay() { emitRecord("play", Play()); }

// Publishes the value to the game overlay. Only the first failure is logged, because
// pingFailLogged_ is never reset here.
void App::publishPing(int64_t ms) {
  auto st = gameping::Publish(ms);
  if (st) return;
  {
    std::lock_guard lock(mu_);
    if (pingFailLogged_) return;
    pingFailLogged_ = true;
  }
  log_.Warn("gui.game_ping_fail", {{"err", st.error()}});
}

void App::setWar3(const std::shared_ptr<play>& p, const std::string& state) {
  {
    std::lock_guard lock(mu_);
    p->war3 = state;
  }
  emitPlay();
}

// Any running play is stopped first, so that play's own endPlay finds play_ replaced and stays
// silent. The new record and its room go into the mirror before the bridge exists, so onPlayMsg
// already finds both.
void App::startPlay(const api::Join& join, const session::Saved& saved, const api::Room& room) {
  stopPlay("switch");
  auto [scope, cancel] = Context::WithCancel(shellCtx());
  auto p = std::make_shared<play>();
  p->roomID = room.ID;
  p->gameName = room.GameName;
  p->state = std::make_shared<realtime::RoomState>(room.ID, saved.UserID);
  p->cancel = cancel;
  p->ctx = scope;
  {
    std::lock_guard lock(mu_);
    play_ = p;
    rooms_[room.ID] = room;
  }
  emitPlay();

  std::string target;
  const auto settings = loadSettings();
  // The bridge target stays empty unless auto-launch is on and the system reports a game port that
  // is at least 1 and not 6112.
  if (!settings.NoAutoLaunch && war3sys_.GamePort) {
    int port = war3sys_.GamePort();
    if (port >= 1 && port != 6112) {
      target = fmt::format("127.0.0.1:{}", port);
      log_.Info("launcher.war3_port", {{"port", port}});
    }
  }
  bridge::Config cfg;
  cfg.Room = room.ID;
  cfg.Token = join.Token;
  cfg.Source = p->state;
  cfg.Target = target;
  cfg.Log = log_;
  // The callbacks hold `p`, so the play record lives as long as the bridge keeps them.
  cfg.Notify = [this, p](const bridge::Problem& problem) { onProblem(p, problem); };
  // `joined` is read later by launchWar3 to tell whether the game has already connected through
  // the bridge.
  cfg.Connected = [p] { p->joined.Raise(); };
  cfg.RTT = [this] { return rtt(); };
  auto b = bridge::Bridge::New(std::move(cfg));
  // The error text goes into a notice and no bridge task is started.
  if (!b) {
    notice("error", fmt::format("启动桥接失败：{}", b.error().Text()));
    return;
  }
  std::shared_ptr<bridge::Bridge> br = std::move(*b);
  tasks_.Go([this, p, br, scope = scope] {
    auto st = br->Run(scope);
    // A refused token ends the play as "unauthorized". Otherwise the room state's own close reason
    // is used, for example "kicked" or "in_game".
    std::string reason = Is(st, bridge::ErrTokenRefused) ? "unauthorized" : p->state->Closed();
    endPlay(p, reason);
  });
}

// Only the current play can end, and the reason picks the notice. "left" shows none, and any
// reason not listed is shown as the room being closed.
void App::endPlay(const std::shared_ptr<play>& p, const std::string& reason) {
  {
    std::lock_guard lock(mu_);
    if (play_ != p) return;  // stopped or replaced: its end is nobody's news
    play_.reset();
  }
  // Clears the overlay's ping now that no play runs.
  publishPing(0);
  log_.Info("gui.play_end", {{"room", p->roomID}, {"reason", reason}});
  if (reason == "kicked") {
    notice("warn", fmt::format("你被房主移出了房间 {}", p->roomID));
  } else if (reason == "in_game") {
    notice("info", "这一局结束了");
  } else if (reason == "unauthorized") {
    notice("error", "服务器不再接受这个房间的通行证，请重新加入");
  } else if (reason != "left") {
    notice("info", fmt::format("房间 {} 已经关闭", p->roomID));
  }
  emitPlay();
}

// play_ is taken out first, so the bridge task's later endPlay returns early and shows no notice.
// Ping 0 is published even when there was no play.
void App::stopPlay(const std::string& reason) {
  std::shared_ptr<play> p;
  {
    std::lock_guard lock(mu_);
    p = std::exchange(play_, nullptr);
  }
  publishPing(0);
  if (!p) return;
  p->state->Stop(reason);
  // Cancelling the scope ends the bridge's Run.
  p->cancel();
  emitPlay();
}

void App::onPlayMsg(const realtime::Msg& m) {
  std::shared_ptr<play> p;
  int64_t self;
  // Read before Handle and before onMsg updates rooms_, because onMsg calls this handler first. A
  // member who is leaving is therefore still listed here.
  std::optional<api::Room> before;  // the room as the mirror knew it before this message
  {
    std::lock_guard lock(mu_);
    p = play_;
    self = saved_.UserID;
    if (p) {
      auto it = rooms_.find(p->roomID);
      if (it != rooms_.end()) before = it->second;
    }
  }
  if (!p) return;
  // Every message goes to the room state, including messages about other rooms; the notices below
  // check the room ID.
  p->state->Handle(m);
  if (m.Type == "game.start" && m.RoomID == p->roomID) {
    notice("ok", "游戏开始了，正在载入");
    return;
  }
  if (m.Type == "game.launch" && m.RoomID == p->roomID) {
    // The launch runs as a task so the realtime callback returns without waiting for it.
    tasks_.Go([this, p] { launchWar3(p); });
    return;
  }
  if (m.Type != "room.event" || !m.Event) return;
  const auto& e = *m.Event;
  const bool ours = e.Room.ID == p->roomID;
  if (!ours) return;
  if (e.Type == "state_changed" && e.Reason == "start_timeout") {
    {
      std::lock_guard lock(mu_);
      p->missing = e.Missing;
    }
    emitPlay();
    notice("warn", "有人没进魔兽大厅，开局取消。房主可以再开始，或强制开始");
  } else if (e.Type == "state_changed" && e.Reason == "start_failed") {
    notice("error", "游戏主机没能开局，房主可以再试一次");
  } else if (e.Type == "member_left" && e.Reason == "not_arrived" && e.Player == self) {
    notice("warn", "你没有进魔兽大厅，房主强制开局，你被移出了房间");
  } else if (e.Type == "owner_changed" && e.Room.Owner == self) {
    notice("info", "你现在是房主了");
  } else if (e.Type == "member_ready" && e.Room.Owner == self && e.Player != self && e.Room.Members.size() >= 2 &&
             e.Room.NotReady().empty()) {
    notice("info", "所有人都准备好了，可以开始游戏");
  } else if (e.Type == "member_joined" && e.Player != self) {
    notice("info", fmt::format("{} 加入了房间", nameIn(&e.Room, e.Player)));
  } else if (e.Type == "member_left" && e.Player != self) {
    // The name comes from the mirror's copy taken before this message, since the event's room may
    // no longer list the leaver.
    notice("info", fmt::format("{} {}", nameIn(before ? &*before : nullptr, e.Player), leftText(e.Reason)));
  }
}

// Decides how the game gets started. With auto-launch off, no install found, or a failed launch,
// the user is told to join by hand. Helper and key-binding failures are warnings only. An already
// running game counts as "joined" only if the bridge has connected.
void App::launchWar3(const std::shared_ptr<play>& p) {
  const auto settings = loadSettings();
  // Sets the state to "manual" and warns with an optional leading sentence, followed by the join
  // instructions naming the game.
  auto manual = [&](const std::string& first) {
    setWar3(p, "manual");
    notice("warn", fmt::format("{}请打开魔兽 → 局域网，加入 {}", first, p->gameName));
  };
  if (settings.NoAutoLaunch) return manual("");
  auto found = launcher::Find(war3sys_, settings.War3Path);
  if (!found) {
    log_.Warn("launcher.war3_not_found", {{"saved", !settings.War3Path.empty()}, {"err", found.error()}});
    return manual("没找到魔兽争霸 1.27（可以在「设置」里指定）。");
  }
  setWar3(p, "launching");
  std::string name;
  {
    std::lock_guard lock(mu_);
    name = saved_.UserName;
  }
  // The FPS overlay needs the helper on and HideFPS unset; the ping overlay needs only NoGamePing
  // unset.
  const bool helperOn = !settings.Helper.Off;
  launcher::Launcher l{.Sys = war3sys_,
                       .Log = log_,
                       .Name = name,
                       .Helper = settings.Helper,
                       .Keys = settings.Keys,
                       .Overlay = {.Ping = !settings.NoGamePing, .FPS = helperOn && !settings.Helper.HideFPS}};
  auto r = l.Launch(found->Best);
  // Err, HelperErr and KeysErr are statuses that test true on success, so each `!` branch is a
  // failure.
  if (!r.Err) return manual(fmt::format("启动魔兽失败（{}）。", r.Err.error().Text()));
  if (!r.HelperErr) notice("warn", fmt::format("游戏增强插件没装上（{}），魔兽照常启动", r.HelperErr.error().Text()));
  if (!r.KeysErr) notice("warn", fmt::format("改键没写进魔兽（{}），魔兽照常启动", r.KeysErr.error().Text()));
  if (!r.AlreadyRunning) {
    // Driving the game window into its LAN list is not available here, so the user joins by hand.
    setWar3(p, "manual");
    notice("info", fmt::format("正在启动魔兽。进去后点 局域网，加入 {}", p->gameName));
    return;
  }
  if (r.NameLater) notice("info", "魔兽里的名字已改成平台账号名，下次启动魔兽才生效");
  // Set by the bridge's Connected callback.
  if (p->joined.Raised()) {
    setWar3(p, "joined");
  } else {
    manual("魔兽已经开着。");
  }
}

void App::onProblem(const std::shared_ptr<play>& p, const bridge::Problem& problem) {
  const std::string status = gw::String(problem.Status);
  log_.Warn("gui.game_conn_problem", {{"room", p->roomID}, {"kind", problem.Kind}, {"status", status}});
  // Refusals are split by gateway status; "refused", "unreachable" and "lost" get notices, and any
  // other kind is only logged.
  if (problem.Kind == "refused") {
    if (status == "bad_token") {
      notice("error", "游戏服务器不认这次的通行证，请离开房间后重新加入");
    } else if (status == "room_closed") {
      notice("error", fmt::format("{} 已经开始或关闭了，进不去", p->gameName));
    } else {
      notice("error", fmt::format("游戏服务器暂时不可用，稍后在魔兽里重新加入 {}", p->gameName));
    }
  } else if (problem.Kind == "unreachable") {
    notice("error", fmt::format("连不上游戏服务器，检查网络后在魔兽里重新加入 {}", p->gameName));
  } else if (problem.Kind == "lost") {
    notice("error", "和游戏服务器的连接断了");
  }
}

}  // namespace kyt::gui
