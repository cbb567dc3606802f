// Calls from the page: the bridge's messages, checked before anything runs.

#include "framework/gtk/backend.h"

namespace framework::gtk {

namespace {

// Messages from the page: larger ones, or ones nested deeper, are refused before they are read.
constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;
constexpr int kMaxDepth = 64;

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

void reply_text(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// Replies once, on the main thread, with {"ok": value} or {"err": text}, and the answers to the
// subscriptions that came with the message under "listened".
InvokeResponder responder_for(WebKitScriptMessageReply* reply, JSCContext* context, std::string listened) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  return InvokeResponder([reply, context, listened = std::move(listened)](InvokeReply answer) {
    std::string text;
    if (answer) {
      text = "{\"ok\":" + (answer->empty() ? std::string("null") : *answer);
    } else {
      text = "{\"err\":" + json::serialize(json::value(answer.error()));
    }
    text += listened.empty() ? "}" : ",\"listened\":" + listened + "}";
    the_backend->post_to_main([reply, context, text = std::move(text)] {
      reply_text(reply, context, text);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
}

}  // namespace

void GtkBackend::on_message(Webview& webview, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  const auto refuse = [&](const char* why) {
    logger.warn("refused a message from the page: {}", why);
    webkit_script_message_reply_return_error_message(reply, "refused");
  };
  // Only the UI's own page, in the top frame (the only one that holds the key), reaches anything.
  if (!is_ui_address(webkit_web_view_get_uri(webview.view))) return refuse("not the UI's page");
  if (!jsc_value_is_string(value)) return refuse("not text");
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  if (text.size() > kMaxMessage) return refuse("too large");

  json::parse_options limits;
  limits.max_depth = kMaxDepth;
  std::error_code error;
  json::value message = json::parse(text, error, {}, limits);
  if (error || !message.is_object()) return refuse("malformed");
  json::object& fields = message.as_object();

  if (fields.contains("hello")) {
    if (webview.key_given) return refuse("the key was given already");
    webview.key_given = true;
    return reply_text(reply, context, webview.key);
  }
  const json::value* key = fields.if_contains("key");
  if (!webview.key_given || !key || !key->is_string() ||
      !constant_time_equal(key->as_string(), webview.key)) {
    return refuse("wrong key");
  }
  const access::Caller caller{.webview = webview.label, .window = webview.window_label, .local = true};
  // Subscriptions that came with the message are made before its command runs.
  std::string listened;
  if (const json::value* listens = fields.if_contains("listen")) {
    if (!listens->is_array()) return refuse("malformed");
    listened = listen_all(webview, listens->as_array(), caller);
  }
  const json::value* command = fields.if_contains("cmd");
  if (!command && !listened.empty()) return responder_for(reply, context, std::move(listened)).reply("null");
  if (!command || !command->is_string()) return refuse("no command");
  const json::value* payload = fields.if_contains("payload");
  const json::value empty = json::object();

  InvokeCall call{.command = std::string(command->as_string()),
                  .payload = json::serialize(payload ? *payload : empty),
                  .raw_bytes = fields.contains("raw"),
                  .webview_label = webview.label,
                  .window_label = webview.window_label};
  InvokeResponder responder = responder_for(reply, context, std::move(listened));
  if (!call.command.starts_with("plugin:")) return app().handle_invoke(std::move(call), std::move(responder));

  if (auto allowed = access::decide(*options_.access, call.command, caller); !allowed) {
    return responder.reply(std::unexpected(allowed.error()));
  }
  run_builtin(webview, call.command,
              payload && payload->is_object() ? payload->as_object() : empty.as_object(),
              std::move(responder));
}

}  // namespace framework::gtk
