/*
 * Starts the backend, runs the main loop and returns the exit code once the loop has been quit.
 * run prepares everything the callbacks need before the loop starts: the backend, the_backend that
 * points to it, the web context with its scheme handlers, and the app handle. The set-up then runs
 * as the loop's first work. Tasks for the main thread enter the loop as heap-allocated functions,
 * run by run_posted_once and freed by delete_posted.
 */
#include "framework/gtk/gtk_app.h"

#include <cctype>
#include <cstdlib>

#include "common/fatal.h"
#include "framework/gtk/backend.h"

namespace framework::gtk {

// "app://localhost" for "app://localhost/main/x"; empty for what has no such form.
std::string origin_of(const char* uri) {
  if (!uri) return "";
  const std::string_view text(uri);
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == text.npos) return "";
  // The search starts after "://", and without a path, query or fragment it takes the rest of the
  // text.
  const std::size_t path = text.find_first_of("/?#", scheme_end + 3);
  return std::string(text.substr(0, path));
}

// Text without a colon comes back whole, in lower case. The cast to unsigned char is needed
// because tolower is undefined for negative values.
std::string scheme_of(std::string_view uri) {
  std::string scheme(uri.substr(0, uri.find(':')));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// Compares the whole origin and not a prefix, so a longer host that merely begins like the UI's
// does not match.
bool is_ui_address(const char* uri) { return origin_of(uri) == kUiOrigin; }

namespace {

void run_posted(gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

}  // namespace

// Removing the source makes the task run once. The exception is caught here because it must not
// unwind through GLib's C code.
gboolean run_posted_once(gpointer data) {
  try {
    run_posted(data);
  } catch (const common::FatalError&) {
    // Reported already; on the main thread a fatal error ends the process.
    std::_Exit(EXIT_FAILURE);
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

GtkBackend* the_backend = nullptr;

namespace {

WebKitWebContext* make_context(const Options& options) {
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "server", "object"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "app", serve_app_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "server", serve_handled, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "object", serve_handled, nullptr, nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  return context;
}

struct SetupHook {
  std::function<void(const AppHandle&)> setup;
};

// The flag carries the failure out of the callback, so the process ends only after the backend's
// own run_setup has returned.
gboolean run_setup(gpointer data) {
  auto* hook = static_cast<SetupHook*>(data);
  bool failed = false;
  the_backend->run_setup([&] {
    try {
      hook->setup(the_backend->app());
    } catch (const common::FatalError&) {
      failed = true;
    }
  });
  // Reported already; a fatal error of the set-up ends the process.
  if (failed) std::_Exit(EXIT_FAILURE);
  return G_SOURCE_REMOVE;
}

}  // namespace

int run(Options options, const AppBuilder& builder, std::function<void(const AppHandle&)> setup) {
  if (!gtk_init_check(nullptr, nullptr)) common::fatal("failed to run the application: no display");
  g_set_prgname(options.identifier.c_str());
  g_set_application_name(options.product_name.c_str());
  // The options are moved away here, so the names are set from them before, and later steps read
  // the backend's copy.
  auto backend = std::make_shared<GtkBackend>(std::move(options));
  the_backend = backend.get();
  backend->set_main_thread();
  backend->set_context(make_context(backend->options()));
  backend->attach(builder.build(backend));
  backend->set_loop(g_main_loop_new(nullptr, FALSE));

  // The set-up comes first in the loop's first iteration, before any other event.
  SetupHook hook{std::move(setup)};
  // The hook may live on this stack frame because the loop runs inside this function.
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, &hook, nullptr);
  g_main_loop_run(backend->loop());
  return backend->exit_code();
}

// A handover that arrives before the backend exists is dropped; otherwise it is moved to the main
// thread, which the backend's method requires.
void receive_handover(std::vector<std::string> args) {
  if (!the_backend) return;
  the_backend->post_to_main(
      [args = std::move(args)]() mutable { the_backend->receive_handover(std::move(args)); });
}

}  // namespace framework::gtk
