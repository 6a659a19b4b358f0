/*
 * Checks explain against server codes wrapped in an outer Errorf, the three RetryAfter cases of
 * rate_limited and codes missing from the table. Errors with no server answer must give the
 * network message, and api::Reason must report "network" for them and the code otherwise.
 */
#include "client/gui/explain.hpp"

#include <gtest/gtest.h>

#include "client/api/error.hpp"

namespace kyt::gui {
namespace {

TEST(Explain, ServerCodesBecomeMessages) {
  // Expected texts that contain hex escapes are split into adjacent literals, so that the escape
  // does not take in the digits after it.
  struct Case {
    std::string code;
    int64_t retryAfter;
    std::string want;
  } cases[] = {
      {"bad_credentials", 0, "用户名或密码不对"},
      {"bad_name", 0, "用户名要 2\xE2\x80\x93" "15 个字符，只能用中英文、数字、下划线和减号"},
      {"bad_password", 0, "密码要 8\xE2\x80\x93" "72 个字符"},
      {"no_seats", 0, "没有这个座位"},
      {"session_expired", 0, "登录已失效，请重新登录"},
      {"not_in_lobby", 0, "这个房间已经开始了"},
      {"rate_limited", 12, "尝试次数太多，请 12 秒后再试"},
      {"rate_limited", 0, "尝试次数太多，请稍后再试"},
      {"rate_limited", -3, "尝试次数太多，请稍后再试"},
      {"http_error", 0, "出错了（http_error）"},
      {"brand_new_code", 0, "出错了（brand_new_code）"},
  };
  // Each case is wrapped with a status of 418, which must not change the result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The status plays no part; the code wrapped in other errors still counts.
    auto err = Errorf("gui: join: {}", api::MakeError({.Status = 418, .Code = c.code, .RetryAfter = c.retryAfter}));
    EXPECT_EQ(explain(err), c.want);
  }
}

TEST(Explain, NoServerAnswerIsANetworkProblem) {
  // A transport failure and an unparsable response both carry no server code, so both count as
  // network problems.
  for (const auto& err : {Error("GET http://x/api/me: context deadline exceeded"),
                          Error("api: bad response from /api/maps: json: syntax error")}) {
    EXPECT_EQ(explain(err), "连不上服务器，请检查网络后再试");
    EXPECT_EQ(api::Reason(err), "network");
  }
  // An error that carries a code gives that code as its reason, whatever its status.
  EXPECT_EQ(api::Reason(api::MakeError({.Status = 409, .Code = "seat_taken"})), "seat_taken");
}

}  // namespace
}  // namespace kyt::gui
