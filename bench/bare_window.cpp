// The reference of the start-up benchmark: a bare WebKitGTK window showing the same embedded page from the
// same scheme, with nothing of the client around it. Its page may also post messages to the handler
// "pellum", which answers each with the message itself: the floor of a call's round trip.
// Given an address, it starts there instead; "app://localhost/bare" is an empty page of the UI's origin, into
// which the soak benchmark puts what the client's pages show.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "framework/assets.h"

namespace {

constexpr std::string_view kBarePage =
    "<!doctype html><html lang=\"zh-CN\"><meta charset=\"utf-8\"><title>bare</title><body><div "
    "id=\"__nuxt\"></div>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  const auto& table = framework::assets::embedded();
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  const auto* entry = path == "/bare" ? nullptr : framework::assets::resolve(table, path);
  auto bytes = path == "/bare" ? std::optional(std::string(kBarePage))
               : entry         ? framework::assets::unpack(table, *entry)
                               : std::nullopt;
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* body = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  webkit_uri_scheme_response_set_content_type(response, entry ? entry->content_type : "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

gboolean echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, message);
  return TRUE;
}

GtkWidget* view = nullptr;

GtkWidget* automation_view(WebKitAutomationSession*, gpointer) { return view; }

void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare_window");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* automation = std::getenv("PELLUM_TEST_AUTOMATION");
  const bool driven = automation && std::string_view(automation) == "1";
  WebKitWebContext* context = webkit_web_context_new();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        "app");
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  if (driven) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), nullptr);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pellum", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::pellum", G_CALLBACK(echo), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1536, 864);
  view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                 content, "is-controlled-by-automation", driven ? TRUE : FALSE, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argc > 1 ? argv[1] : "app://localhost/main");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
