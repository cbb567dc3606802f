// Events into the page.

#include "framework/gtk/backend.h"

namespace framework::gtk {

void GtkBackend::send_event(Webview& webview, const std::string& name, const std::string& json) {
  const auto found = webview.listeners.find(name);
  if (found == webview.listeners.end()) return;
  for (const Listener& listener : found->second) {
    // Name and payload travel as arguments, never as script text.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "handler",
                          g_variant_new_double(static_cast<double>(listener.handler)));
    g_variant_builder_add(&arguments, "{sv}", "id", g_variant_new_double(static_cast<double>(listener.id)));
    g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(json.c_str()));
    webkit_web_view_call_async_javascript_function(
        webview.view, "window.__PELLUM_DELIVER__?.(handler, id, name, payload)", -1,
        g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace framework::gtk
