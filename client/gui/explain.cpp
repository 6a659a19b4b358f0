/*
 * Turns any failure into the text the user sees. api::ServerError finds the server's answer even
 * inside wrapping errors; when there is none, the failure counts as a network problem. Rate
 * limiting builds its text from RetryAfter, known codes come from a fixed table, and any other
 * code is shown as it is inside a general message.
 */
#include "client/gui/explain.hpp"

#include <string_view>
#include <utility>

#include "client/api/error.hpp"

namespace kyt::gui {

namespace {

// Searched in order, one entry at a time, so a code listed twice would give its first message;
// several codes may share one text.
constexpr std::pair<std::string_view, std::string_view> kMessages[] = {
    {"bad_map", "服务器上没有这张地图"},
    {"no_host", "游戏主机都在忙，请过一分钟再试"},
    {"no_user", "没有这个玩家"},
    {"internal", "服务器出错了，请稍后再试"},
    {"bad_name", "用户名要 2\u201315 个字符，只能用中英文、数字、下划线和减号"},
    {"bad_race", "种族不对"},
    {"bad_seat", "没有这个座位"},
    {"no_seats", "没有这个座位"},
    {"not_owner", "只有房主能这样做"},
    {"not_ready", "还有人没准备"},
    {"room_full", "房间已满"},
    {"bad_color", "颜色不对"},
    {"bad_level", "电脑难度不对"},
    {"host_error", "游戏主机没能开房，请稍后再试"},
    {"name_taken", "这个用户名已经被注册了"},
    {"seat_taken", "这个座位刚被人坐了"},
    {"bad_avatar", "没有这个头像"},
    {"chat_empty", "说点什么吧"},
    {"color_taken", "这个颜色刚被别人选了"},
    {"unauthorized", "登录已失效，请重新登录"},
    {"session_expired", "登录已失效，请重新登录"},
    {"bad_password", "密码要 8\u201372 个字符"},
    {"not_in_lobby", "这个房间已经开始了"},
    {"chat_too_fast", "说得太快了，歇一下再说"},
    {"chat_too_long", "一条最多 200 个字"},
    {"avatar_locked", "这个头像还没解锁，需要更多胜场"},
    {"chat_bad_text", "消息里有发不出去的字符"},
    {"chat_forbidden", "你不在这个聊天里"},
    {"chat_not_found", "这个聊天已经没有了"},
    {"room_not_found", "房间已经解散了"},
    {"already_in_room", "你已经在一个房间里了"},
    {"bad_credentials", "用户名或密码不对"},
};

}  // namespace

std::string explain(const Error& err) {
  const api::Error* e = api::ServerError(err);
  if (!e) return "连不上服务器，请检查网络后再试";
  // rate_limited stays out of the table because its text depends on RetryAfter: 12 gives "尝试次数太多，请
  // 12 秒后再试", while 0 or a negative value gives the text without seconds.
  if (e->Code == "rate_limited") {
    if (e->RetryAfter > 0) return fmt::format("尝试次数太多，请 {} 秒后再试", e->RetryAfter);
    return "尝试次数太多，请稍后再试";
  }
  for (const auto& [code, message] : kMessages) {
    if (code == e->Code) return std::string(message);
  }
  // Unknown codes still reach the user, e.g. "brand_new_code" becomes "出错了（brand_new_code）".
  return fmt::format("出错了（{}）", e->Code);
}

}  // namespace kyt::gui
