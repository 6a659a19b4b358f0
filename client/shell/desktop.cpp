/*
 * Runs a GTK window with a WebKit view that shows the built-in page from the kyt scheme and
 * carries its messages. Page calls arrive as script messages, are answered by Bindings on
 * TaskGroup workers, and the replies return to the UI thread through idle callbacks that pass them
 * to window.__kytDeliver; App events travel the same way. A shared Window holds the state these
 * callbacks share, and its closing flag keeps late messages from reaching a destroyed view.
 */
#include "client/shell/desktop.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <thread>

#include "client/shell/files.hpp"
#include "internal/base/env.hpp"
#include "internal/base/task_group.hpp"

namespace kyt::shell {

namespace {

constexpr const char* kTitle = "Tavro对战平台";
constexpr const char* kScheme = "kyt";
constexpr const char* kStart = "kyt://app/index.html";

struct Window {
  // Lets GTK callbacks, which only hold a raw pointer, obtain a shared owner that keeps the Window
  // alive for the tasks they start.
  std::weak_ptr<Window> self;
  gui::App* app = nullptr;
  const Bindings* bindings = nullptr;
  logx::Logger log;
  DesktopOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  TaskGroup calls;
  std::atomic<bool> closing{false};
  // Set by the first Who answer, so exitAfterWho closes the window only once.
  std::atomic<bool> whoAnswered{false};
};

// Hands one message to the page on the UI thread.
struct Delivery {
  std::shared_ptr<Window> w;
  std::string message;
  bool quitAfter;
};

gboolean deliver(gpointer data) {
  // Takes ownership of the Delivery allocated in post, so it is freed on every return path.
  std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
  // closing is set on destroy and view is cleared after gtk_main returns, so replies that finish
  // late are dropped.
  if (d->w->closing || !d->w->view) return G_SOURCE_REMOVE;
  // The message travels as a JSON string literal: no page text is ever evaluated as code.
  json::OJson literal = d->message;
  // The guard drops messages that arrive before the page has defined its handler instead of
  // raising a script error.
  std::string script = "window.__kytDeliver && window.__kytDeliver(" + json::Dump(literal) + ");";
  webkit_web_view_evaluate_javascript(d->w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (d->quitAfter) gtk_widget_destroy(d->w->window);
  return G_SOURCE_REMOVE;
}

void post(const std::shared_ptr<Window>& w, std::string message, bool quitAfter = false) {
  // g_idle_add runs deliver from the main loop that gtk_main drives, which is how worker threads
  // reach WebKit.
  g_idle_add(deliver, new Delivery{w, std::move(message), quitAfter});
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  // The lock fails once the Window is gone, and the message is then ignored.
  auto w = static_cast<Window*>(data)->self.lock();
  if (!w) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  // Calls may block on the network: never on the UI thread.
  w->calls.Go([w, message] {
    std::string reply = w->bindings->Handle(message);
    bool quit = false;
    // A plain text search for the Who operation in the raw message; exchange lets only the first
    // match request the quit.
    if (w->options.exitAfterWho && message.find("\"op\":\"Who\"") != std::string::npos && !w->whoAnswered.exchange(true)) {
      w->log.Info("gui.window_smoke", {{"who", "answered"}});
      quit = true;
    }
    post(w, reply, quit);
  });
}

// Serves the built-in page files; nothing else exists under the scheme.
void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  const PageFile* f = FindPageFile(path.empty() ? "/" : path);
  if (!f) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(f->body.data(), static_cast<gssize>(f->body.size()), nullptr);
  // Parameters after ';', such as a charset, are cut off, leaving the bare MIME type for WebKit.
  std::string type(f->type.substr(0, f->type.find(';')));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(f->body.size()), type.c_str());
  g_object_unref(stream);
}

// Only the built-in page: any other address opens nowhere.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Only navigation decisions are judged; returning FALSE leaves the other decisions, and allowed
  // navigations, to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* req = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
  const gchar* uri = webkit_uri_request_get_uri(req);
  if (g_str_has_prefix(uri, "kyt://app/")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

bool DesktopAvailable() {
  // An X11 or Wayland display name is enough here; whether it can really be opened is checked
  // later by gtk_init_check.
  auto display = Getenv("DISPLAY"), wayland = Getenv("WAYLAND_DISPLAY");
  return (display && !display->empty()) || (wayland && !wayland->empty());
}

std::optional<std::string> PickFile(const std::string& title, const std::string& pattern) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "选择", "取消");
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_add_pattern(filter, pattern.c_str());
  gtk_file_filter_set_name(filter, pattern.c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  std::optional<std::string> out;
  // gtk_native_dialog_run blocks until the dialog closes; cancelling, or getting no file name,
  // leaves the result empty.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name) {
      out = name;
      g_free(name);
    }
  }
  g_object_unref(dialog);
  return out;
}

int RunDesktop(gui::App& app, const Bindings& bindings, logx::Logger log, DesktopOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    log.Error("gui.fail", {{"err", "cannot open the display"}});
    return 1;
  }
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  // Shared with the tasks that answer calls and push events, which may outlive this function.
  auto w = std::make_shared<Window>();
  // The weak self-reference must be set before any callback can lock it.
  w->self = w;
  w->app = &app;
  w->bindings = &bindings;
  w->log = log;
  w->options = options;

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, onSchemeRequest, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The signal gets a raw pointer; onScriptMessage turns it back into a shared owner through self.
  g_signal_connect(content, "script-message-received::kyt", G_CALLBACK(onScriptMessage), w.get());
  webkit_user_content_manager_register_script_message_handler(content, "kyt");

  w->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  GdkRGBA background{11 / 255.0, 10 / 255.0, 18 / 255.0, 1.0};
  webkit_web_view_set_background_color(w->view, &background);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(w->window), 1280, 800);
  GdkGeometry limits{};
  limits.min_width = 1024;
  limits.min_height = 680;
  gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  // On destroy, closing stops new event posts and pending deliveries, and gtk_main then returns.
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Window*>(data)->closing = true;
                     gtk_main_quit();
                   }),
                   w.get());
  webkit_web_view_load_uri(w->view, kStart);
  gtk_widget_show_all(w->window);
  log.Info("gui.window", {{"title", kTitle}});

  // The start hook: App starts once the window exists, without holding up the window.
  gui::Emit emit = [w](std::string_view event, const json::OJson& payload) {
    if (!w->closing) post(w, EventMessage(event, payload));
  };
  // startup runs on its own thread so that a slow start cannot stall the window; it captures app
  // by reference, which stays valid until the join below.
  std::thread starter([&] { app.startup(Context::Background(), emit); });

  gtk_main();

  // The exit hook.
  w->view = nullptr;
  // startup must return before shutdown runs; the outstanding call tasks are then awaited so that
  // none is still running when this function returns.
  starter.join();
  app.shutdown();
  w->calls.Wait();
  return 0;
}

}  // namespace kyt::shell
