// Automation, for tests only: WebKitWebDriver drives the main webview.

#include "framework/gtk/backend.h"

namespace framework::gtk {

namespace {

GtkWidget* automation_view(WebKitAutomationSession*, gpointer) {
  for (const auto& [label, window] : the_backend->webview_labels()) {
    if (Webview* webview = the_backend->webview_of(label)) return GTK_WIDGET(webview->view);
  }
  return nullptr;
}

}  // namespace

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, the_backend->options().identifier.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

}  // namespace framework::gtk
