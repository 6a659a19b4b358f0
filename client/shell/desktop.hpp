#pragma once
// The desktop window on Linux: a GTK 3 window with WebKitGTK showing the built-in page through the
// "kyt" URI scheme, the page's calls through a script message handler (answered off the UI
// thread), App's events pushed into the page, and the native file dialog.

#include <optional>
#include <string>

#include "client/gui/app.hpp"
#include "client/shell/bindings.hpp"
#include "internal/logx/logx.hpp"

namespace kyt::shell {

struct DesktopOptions {
  // Ends the window once the page's first Who call has been answered (the smoke test).
  bool exitAfterWho = false;
};

// Whether a desktop window can be shown here (a display to draw on).
bool DesktopAvailable();

// Runs the window until it is closed: calls app.startup once it exists (on a worker thread) and
// app.shutdown when it closes. Returns the exit code of the program.
int RunDesktop(gui::App& app, const Bindings& bindings, logx::Logger log, DesktopOptions options = {});

// The native dialog for choosing a file; nothing when the user cancels. Call from the UI thread.
std::optional<std::string> PickFile(const std::string& title, const std::string& pattern);

}  // namespace kyt::shell
