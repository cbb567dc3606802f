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

// The context that every reply is made in, the same whenever it goes. The value that a message comes in
// belongs to a context that WebKit keeps only while the message's signal runs and lets go of soon after;
// a reply, made at once or minutes later, keeps nothing of it.
JSCContext* reply_context() {
  common::expect_main_thread();
  static JSCContext* const context = jsc_context_new();
  return context;
}

void reply_text(WebKitScriptMessageReply* reply, const std::string& text) {
  JSCValue* value = jsc_value_new_string(reply_context(), text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// Replies once, on the main thread, with {"ok": value} or {"err": text}, and the answers to the
// subscriptions that came with the message under "listened". A reply for a page that has gone since is
// dropped: WebKit answers the page's call itself, if the page is still there to hear it.
InvokeResponder responder_for(WebKitScriptMessageReply* reply, const Webview& webview, std::string listened) {
  webkit_script_message_reply_ref(reply);
  return InvokeResponder([reply, label = webview.label, page = webview.page,
                          listened = std::move(listened)](InvokeReply answer) {
    std::string text;
    if (answer) {
      text = "{\"ok\":" + (answer->empty() ? std::string("null") : *answer);
    } else {
      text = "{\"err\":" + json::serialize(json::value(answer.error()));
    }
    text += listened.empty() ? "}" : ",\"listened\":" + listened + "}";
    the_backend->run_in_turn([reply, label, page, text = std::move(text)] {
      const Webview* asker = the_backend->webview_of(label);
      if (asker && asker->page == page) reply_text(reply, text);
      webkit_script_message_reply_unref(reply);
    });
  });
}

}  // namespace

void GtkBackend::on_message(Webview& webview, JSCValue* value, WebKitScriptMessageReply* reply) {
  common::expect_main_thread();
  // Any frame of the page may post, as often as it likes: the first refusal of a page is logged, the
  // others only counted, and their count logged when the page ends.
  const auto refuse = [&](const char* why) {
    if (webview.refused++ == 0) logger.warn("refused a message from the page: {}", why);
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
    return reply_text(reply, webview.key);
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
  if (!command && !listened.empty()) return responder_for(reply, webview, std::move(listened)).reply("null");
  if (!command || !command->is_string()) return refuse("no command");
  const json::value* payload = fields.if_contains("payload");
  const json::value empty = json::object();

  InvokeCall call{.command = std::string(command->as_string()),
                  .payload = json::serialize(payload ? *payload : empty),
                  .raw_bytes = fields.contains("raw"),
                  .webview_label = webview.label,
                  .window_label = webview.window_label};
  InvokeResponder responder = responder_for(reply, webview, std::move(listened));
  if (!call.command.starts_with("plugin:")) return app().handle_invoke(std::move(call), std::move(responder));

  if (auto allowed = access::decide(*options_.access, call.command, caller); !allowed) {
    return responder.reply(std::unexpected(allowed.error()));
  }
  run_builtin(webview, call.command,
              payload && payload->is_object() ? payload->as_object() : empty.as_object(),
              std::move(responder));
}

void page_ended(Webview& webview) {
  if (webview.refused > 1) logger.warn("refused {} more messages from the page", webview.refused - 1);
  webview.refused = 0;
}

}  // namespace framework::gtk
