// kyt-gui: the Tavro client: the desktop window, or with --browser (or without a display) the
// loopback web shell, whose address it prints.
//   kyt-gui [--browser] [--port N] [--smoke]
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "client/api/user_agent.hpp"
#include "client/gui/app.hpp"
#include "client/session/session.hpp"
#include "client/shell/bindings.hpp"
#include "client/shell/desktop.hpp"
#include "client/shell/webshell.hpp"
#include "internal/base/env.hpp"
#include "internal/base/path.hpp"

namespace {

using namespace kyt;

volatile std::sig_atomic_t quit = 0;
void onSignal(int) { quit = 1; }

logx::Logger openLog() {
  logx::Options o = logx::DefaultOptions();
  o.Prefix = "client";
  o.Writer = logx::Discard();  // no console copy
  auto dir = Getenv("KYT_LOG_DIR");
  if (dir && !dir->empty()) {
    o.Dir = Utf8Path(*dir);
  } else if (auto home = session::Dir()) {
    o.Dir = *home / "logs";
  }
  if (auto log = logx::NewWith("gui", o)) return *log;
  o.NoFile = true;  // a log that writes nowhere, and the program goes on
  return logx::NewWith("gui", o).value();
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  bool browser = false, smoke = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = static_cast<uint16_t>(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--browser") == 0) {
      browser = true;
    } else if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;  // the window ends once the page's first Who is answered
    } else {
      std::fprintf(stderr, "usage: kyt-gui [--browser] [--port N] [--smoke]\n");
      return 2;
    }
  }
  if (!browser && !shell::DesktopAvailable()) {
    std::printf("没有图形界面，改用浏览器模式\n");
    browser = true;
  }
  auto log = openLog();
  api::SetUserAgent("kyt-gui/" + std::string(gui::Version));

  int code = 0;
  if (!browser) {
    gui::App app(log, launcher::Default());
    shell::Bindings bindings(app);
    code = shell::RunDesktop(app, bindings, log, {.exitAfterWho = smoke});
  } else {
    gui::App app(log, launcher::Default());
    shell::Bindings bindings(app);
    auto web = shell::WebShell::Start(bindings, log, port);
    if (!web) {
      log.Error("gui.fail", {{"err", web.error()}});
      std::fprintf(stderr, "kyt-gui: %s\n", web.error().Text().c_str());
      code = 1;
    } else {
      std::signal(SIGINT, onSignal);
      std::signal(SIGTERM, onSignal);
      app.startup(Context::Background(), (*web)->Emitter());
      std::printf("Tavro对战平台: 在浏览器里打开 %s\n", (*web)->Address().c_str());
      std::fflush(stdout);
      while (!quit) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      app.shutdown();
    }
  }
  (void)logx::Close();
  return code;
}
