// Events into the page.

#include "framework/gtk/backend.h"

namespace framework::gtk {

void GtkBackend::send_event(Webview& webview, const std::string& name, const std::string& json) {
  common::expect_main_thread();
  const auto found = webview.listeners.find(name);
  if (found == webview.listeners.end()) return;
  for (const Listener& listener : found->second) {
    // Name and payload travel as arguments, never as script text.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "handler",
                          g_variant_new_double(static_cast<double>(listener.handler)));
    g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_double(static_cast<double>(listener.id)));
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(json.c_str()));
    // WebKit only reads the arguments and never takes the floating reference: ours to drop, with the
    // payload's copy in it.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    webkit_web_view_call_async_javascript_function(
        webview.view, "window.__PELLUM_DELIVER__?.(handler, id, name, payload)", -1, arguments, nullptr,
        nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(arguments);
  }
}

}  // namespace framework::gtk
