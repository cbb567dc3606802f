// Deep links.

#include "framework/gtk/backend.h"

#include "framework/desktop_entry.h"
#include "framework/event.h"
#include "framework/instance.h"
#include "platform/process.h"

namespace framework::gtk {

// Works in two steps whose order matters: the desktop entry is written first, then xdg-mime is
// told by file name to make that entry the default for the scheme.
std::expected<void, std::string> GtkBackend::register_deep_link_scheme(const std::string& scheme) {
  const desktop_entry::Entry entry{.name = options_.product_name,
                                   .exec = {executable(), "%u"},
                                   .mime_types = {"x-scheme-handler/" + scheme},
                                   .no_display = true};
  std::string text = desktop_entry::format(entry);
  // The field code stays unquoted: the desktop puts the link there.
  const std::string quoted_code = desktop_entry::quote_exec_argument("%u");
  // Relies on the formatter quoting this argument just as quote_exec_argument does. If the quoted
  // form were not in the text, find would return npos and replace would throw.
  text.replace(text.find(quoted_code), quoted_code.size(), "%u");
  const auto path = desktop_entry::applications_path(options_.identifier);
  if (auto written = desktop_entry::write_atomically(path, text); !written) return written;
  char* xdg_mime = g_find_program_in_path("xdg-mime");
  // Without the tool the written entry still declares the scheme, so this counts as success.
  if (!xdg_mime) return {};
  const std::string handler = path.filename().string();
  const std::string mime = "x-scheme-handler/" + scheme;
  const char* argv[] = {xdg_mime, "default", handler.c_str(), mime.c_str(), nullptr};
  // Without the client's own switches, as every program it starts.
  char** environment = g_get_environ();
  for (const char* name : platform::kClientOnlyVariables) environment = g_environ_unsetenv(environment, name);
  GError* error = nullptr;
  gint status = 0;
  const gboolean ran =
      g_spawn_sync(nullptr, const_cast<char**>(argv), environment, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                   nullptr, nullptr, nullptr, &status, &error);
  g_strfreev(environment);
  g_free(xdg_mime);
  if (!ran) return take_error(error);
  // Starting the tool is not enough: a non-zero exit is an error too.
  if (!g_spawn_check_wait_status(status, &error)) return take_error(error);
  return {};
}

// Arguments without a deep link change nothing. A new link replaces the stored ones before the
// event is sent, so a page that is not listening yet can still fetch it with
// plugin:deep-link|get_current.
void GtkBackend::receive_handover(std::vector<std::string> args) {
  common::expect_main_thread();
  const auto link = instance::deep_link_of(args, options_.deep_link_schemes);
  if (!link) return;
  *deep_links_.lock() = {*link};
  // The link holds a token: only its scheme goes to the log.
  logger.info("received a {} link from another start", scheme_of(*link));
  if (!events::Own::emit<"deep-link://new-url">(app(), {*link})) {
    logger.warn("could not pass on a deep link");
  }
}

}  // namespace framework::gtk
