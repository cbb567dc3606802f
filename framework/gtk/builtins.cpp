// Built-in commands: the plugin calls that the backend answers itself.

#include "framework/gtk/backend.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>

#include "platform/host.h"
#include "platform/process.h"

namespace framework::gtk {

namespace {

// What the framework-version query answers.
constexpr const char* kFrameworkVersion = "1.0.0";

std::string json_text(const json::value& value) { return json::serialize(value); }

// A missing key and a value of another type both come back as an empty string, so a caller that
// must have the argument tests for empty and gives its own error.
std::string string_arg(const json::object& args, std::string_view key) {
  const json::value* value = args.if_contains(key);
  return value && value->is_string() ? std::string(value->as_string()) : "";
}

// Subscribes the page to an event; the answer is the subscription's id.
std::expected<std::uint64_t, std::string> listen(Webview& webview, const json::object& args) {
  // Takes the handler as any JSON number, whole or fractional in form, so 7 and 7.0 both name
  // handler 7. The subscription is filed under the event's exact name, which is where send_event
  // looks it up.
  const std::string event = string_arg(args, "event");
  const json::value* handler = args.if_contains("handler");
  if (event.empty() || !handler || !handler->is_number())
    return std::unexpected("invalid args for plugin:event|listen");
  // Taken only after the checks, so a refused call uses up no id.
  const std::uint64_t id = webview.next_listener++;
  webview.listeners[event].push_back({id, static_cast<std::uint64_t>(handler->to_number<double>())});
  return id;
}

}  // namespace

// Each subscription as plugin:event|listen would make it; the answers in the same order, as a JSON array of
// {"ok": id} or {"err": text}.
std::string GtkBackend::listen_all(Webview& webview, const json::array& listens,
                                   const access::Caller& caller) {
  common::expect_main_thread();
  // Decided once for the whole batch, since the command and the caller are the same for each
  // entry. A refusal does not cut the batch short: each entry then gets the same error text, and
  // the page can still match answers to requests by position.
  const auto allowed = access::decide(*options_.access, "plugin:event|listen", caller);
  json::array answers;
  answers.reserve(listens.size());
  for (const json::value& args : listens) {
    // Starts as the error for an entry that is not an object, and is replaced in the other cases.
    // With the next id at 1, an allowed batch of {"event":"a","handler":5} and the bare number 3
    // gives an "ok" of 1, then this error.
    std::expected<std::uint64_t, std::string> id = std::unexpected("invalid args for plugin:event|listen");
    if (!allowed) {
      id = std::unexpected(allowed.error());
    } else if (args.is_object()) {
      id = listen(webview, args.as_object());
    }
    answers.push_back(id ? json::object{{"ok", *id}} : json::object{{"err", id.error()}});
  }
  return json::serialize(answers);
}

namespace {

// Two gates, both of which must pass. The fixed list of schemes comes first, so no configured
// pattern, however wide, can let through a file: address or a scheme of another program. scheme_of
// lowers the case, so "HTTPS:" passes this gate as "https:" does.
bool allowed_outside_link(const std::string& url, const std::vector<std::string>& patterns) {
  const std::string scheme = scheme_of(url);
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return false;
  // Something must follow the colon: "mailto:" has 7 characters, and 6 + 1 is 7, so it is refused.
  // This also refuses a bare "http", which scheme_of returns whole because it has no colon.
  if (url.size() <= scheme.size() + 1) return false;
  return std::ranges::any_of(patterns,
                             [&](const std::string& pattern) { return access::matches(pattern, url); });
}

// Carries the responder from run_builtin, which returns while the dialog is still open, to the
// dialog's response handler. It is allocated with new and handed over as the signal's data; the
// handler takes ownership and frees it, so a handler may run only once for each dialog.
struct DialogReply {
  InvokeResponder responder;
  bool folder_or_file;
};

// Answers with the chosen path as a JSON string, or with null when the user cancels or closes the
// chooser. Null is also the answer when the choice has no local path, as GTK then returns no
// filename.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogReply> pending(static_cast<DialogReply*>(data));
  json::value answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path) answer = json::string(path);
    g_free(path);
  }
  pending->responder.reply(json_text(answer));
  // Drops the reference that gtk_file_chooser_native_new gave to run_builtin. A native chooser is
  // no widget, so nothing else would release it.
  g_object_unref(dialog);
}

// Serves all three message dialogs. Closing the dialog by other means than its buttons arrives as
// a different response, and so counts as "false", the same as No or Cancel.
void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogReply> pending(static_cast<DialogReply*>(data));
  pending->responder.reply(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES ? "true" : "false");
  // GTK itself holds the reference to a top-level dialog, so it is destroyed here and not
  // unreferenced as the file chooser is.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The folder that holds the item, as the file manager shows it; the handler of anything else might run it.
std::expected<std::filesystem::path, std::string> revealed_folder(const std::filesystem::path& item) {
  // Only the parent has to exist, not the item: for "/home/u/a.txt" the folder is "/home/u", even
  // when a.txt is gone. Symbolic links are resolved first, so the checks below and the later
  // open_path all speak of the same real folder.
  std::error_code failure;
  const std::filesystem::path folder = std::filesystem::canonical(item.parent_path(), failure);
  if (failure) return std::unexpected(common::IoError::from(failure).message);
  if (auto refused = platform::refuse_programs(folder); !refused) return std::unexpected(refused.error());
  // A failed query also returns false here, so a folder that cannot be examined gets the same "not
  // a directory" answer.
  if (!std::filesystem::is_directory(folder, failure)) {
    return std::unexpected(common::IoError::from(std::make_error_code(std::errc::not_a_directory)).message);
  }
  return folder;
}

// Follows the usual order of the locale variables, the first usable one winning. "C" and "POSIX"
// name no language and are passed over like an unset or empty variable. "de_DE.UTF-8" is cut at
// the dot to "de_DE" and becomes "de-DE"; when no variable is usable the answer is the JSON null.
std::string locale_tag() {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (!value || !*value || std::string_view(value) == "C" || std::string_view(value) == "POSIX") continue;
    std::string tag(value);
    tag = tag.substr(0, tag.find_first_of(".@"));
    std::ranges::replace(tag, '_', '-');
    return json_text(json::string(tag));
  }
  return "null";
}

}  // namespace

std::expected<void, std::string> GtkBackend::open_url(const std::string& url) {
  // Checked whole by the caller, so it is opened whole or not at all.
  if (url.find('\0') != std::string::npos) return std::unexpected("the address holds a NUL byte");
  // The browser or file manager is a program of the user's: the client's own switches stay here.
  GAppLaunchContext* context = g_app_launch_context_new();
  // Removed from the launch context alone; this process keeps its own environment.
  for (const char* name : platform::kClientOnlyVariables) g_app_launch_context_unsetenv(context, name);
  GError* error = nullptr;
  const gboolean opened = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
  g_object_unref(context);
  if (opened) return {};
  return take_error(error);
}

// Compares the key with each command in turn; the branch that matches answers through the
// responder, with JSON text or an error, and returns. Each call must be answered exactly once, so
// a new branch has to reply and then return, or it would run on to the failure at the end. The
// file and message dialogs are the exception: they return unanswered and reply from their response
// handlers. Many branches return the void result of reply or fail just to do both in one
// statement.
void GtkBackend::run_builtin(Webview& webview, const std::string& key, const json::object& args,
                             InvokeResponder responder) {
  common::expect_main_thread();
  // These helpers hold the responder by reference, so they are good only during this call and only
  // until a dialog branch moves the responder away.
  const auto reply = [&](std::string value) { responder.reply(std::move(value)); };
  const auto fail = [&](std::string text) { responder.reply(std::unexpected(std::move(text))); };
  const auto done = [&](std::expected<void, std::string> outcome) {
    outcome ? reply("null") : fail(outcome.error());
  };
  GtkWindow* window = webview.window;
  // A window that is not realized yet has no GDK window. The state is then empty, and the
  // minimized, fullscreen and always-on-top queries answer false.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  const GdkWindowState state = surface ? gdk_window_get_state(surface) : GdkWindowState{};
  const auto flag = [&](bool value) { reply(value ? "true" : "false"); };
  // GTK measures in logical pixels, while the page is given device pixels: 800 by 600 at a scale
  // factor of 2 is answered as 1600 by 1200. The position helper below converts in the same way.
  const auto size = [&](int width, int height) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    reply(json_text(json::object{{"width", width * scale}, {"height", height * scale}}));
  };
  const auto position = [&](int x, int y) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    reply(json_text(json::object{{"x", x * scale}, {"y", y * scale}}));
  };

  if (key == "plugin:event|listen") {
    const auto id = listen(webview, args);
    return id ? reply(std::to_string(*id)) : fail(id.error());
  }
  if (key == "plugin:event|unlisten") {
    // Both the event name and the id must match for a subscription to go. An unknown event or id
    // removes nothing and still answers null, so unsubscribing twice does no harm.
    const json::value* id = args.if_contains("eventId");
    if (!id || !id->is_number()) return fail("invalid args for plugin:event|unlisten");
    const auto number = static_cast<std::uint64_t>(id->to_number<double>());
    std::erase_if(webview.listeners[string_arg(args, "event")],
                  [&](const Listener& l) { return l.id == number; });
    return reply("null");
  }
  if (key == "plugin:event|emit" || key == "plugin:event|emit_to") {
    // An event without a payload is passed on with the JSON text null, so listeners get valid JSON
    // either way.
    const json::value* payload = args.if_contains("payload");
    return done(emit_from_page(app(), string_arg(args, "event"), payload ? json_text(*payload) : "null"));
  }

  // The comma runs the GTK call first and then returns the reply. GTK only passes the request to
  // the window manager, so the answer does not mean that the window has changed yet.
  if (key == "plugin:window|minimize") return gtk_window_iconify(window), reply("null");
  if (key == "plugin:window|maximize") return gtk_window_maximize(window), reply("null");
  if (key == "plugin:window|toggle_maximize" || key == "plugin:window|internal_toggle_maximize") {
    gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
    return reply("null");
  }
  // The same path as the window manager's close: hidden to the tray, or destroyed.
  if (key == "plugin:window|close") {
    // The answer goes out before the close, which may end with the window destroyed and the page
    // that asked gone with it.
    reply("null");
    return gtk_window_close(window);
  }
  if (key == "plugin:window|start_dragging") {
    // The window manager takes over a drag only from a real button press, so the button, place and
    // time recorded for the last press are handed on. A button of 0 means that no press is held.
    if (webview.button == 0) return fail("no button is pressed");
    gtk_window_begin_move_drag(window, webview.button, webview.root_x, webview.root_y, webview.press_time);
    return reply("null");
  }
  if (key == "plugin:window|is_maximized") return flag(gtk_window_is_maximized(window));
  if (key == "plugin:window|is_minimized") return flag(state & GDK_WINDOW_STATE_ICONIFIED);
  if (key == "plugin:window|is_fullscreen") return flag(state & GDK_WINDOW_STATE_FULLSCREEN);
  if (key == "plugin:window|is_focused") return flag(gtk_window_is_active(window));
  if (key == "plugin:window|is_visible") return flag(gtk_widget_is_visible(GTK_WIDGET(window)));
  if (key == "plugin:window|is_decorated") return flag(gtk_window_get_decorated(window));
  // GTK keeps no separate setting for maximizing, so both questions are answered from whether the
  // window may be resized.
  if (key == "plugin:window|is_resizable" || key == "plugin:window|is_maximizable") {
    return flag(gtk_window_get_resizable(window));
  }
  if (key == "plugin:window|is_minimizable" || key == "plugin:window|is_closable" ||
      key == "plugin:window|is_enabled") {
    return flag(true);
  }
  if (key == "plugin:window|is_always_on_top") return flag(state & GDK_WINDOW_STATE_ABOVE);
  // GTK returns null for a window without a title, and a JSON string cannot be built from that;
  // the page gets an empty string.
  if (key == "plugin:window|title") return reply(json_text(json::string(gtk_window_get_title(window) ?: "")));
  if (key == "plugin:window|scale_factor")
    return reply(std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(window))));
  if (key == "plugin:window|get_all_windows")
    return reply(json_text(json::array{json::string(webview.window_label)}));
  if (key == "plugin:window|inner_size" || key == "plugin:window|outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return size(width, height);
  }
  if (key == "plugin:window|inner_position" || key == "plugin:window|outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    return position(x, y);
  }
  if (key == "plugin:window|theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return reply(dark ? "\"dark\"" : "\"light\"");
  }

  if (key == "plugin:webview|get_all_webviews") {
    json::array all;
    for (const auto& [label, window_label] : webview_labels()) {
      all.push_back(json::object{{"label", label}, {"windowLabel", window_label}});
    }
    return reply(json_text(all));
  }
  if (key == "plugin:webview|webview_position") return reply(R"({"x":0,"y":0})");
  if (key == "plugin:webview|webview_size") {
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(webview.view), &allocation);
    return size(allocation.width, allocation.height);
  }
  // This program carries no developer tools.
  if (key == "plugin:webview|internal_toggle_devtools") return reply("null");

  // Both commands share one native chooser and differ only in its action. Save is tested first, so
  // "directory" counts only for open. The chooser is shown without waiting: the main loop goes on
  // running, and the answer comes later from on_chooser_response.
  if (key == "plugin:dialog|open" || key == "plugin:dialog|save") {
    const json::value* options_value = args.if_contains("options");
    // Options that are missing or not an object count as empty, which gives an open dialog for
    // files with GTK's default title.
    const json::object options =
        options_value && options_value->is_object() ? options_value->as_object() : json::object();
    const json::value* directory = options.if_contains("directory");
    const bool folder = directory && directory->is_bool() && directory->as_bool();
    const bool save = key == "plugin:dialog|save";
    const std::string title = string_arg(options, "title");
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), window,
                                    save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                             : GTK_FILE_CHOOSER_ACTION_OPEN,
                                    nullptr, nullptr);
    // The path is taken as the folder to start in, not as a file to select.
    if (const std::string start = string_arg(options, "defaultPath"); !start.empty()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    }
    // From here the responder belongs to the pending reply, so this branch must return without
    // using reply or fail. The handler is connected before the dialog is shown, so no response can
    // be missed.
    auto* pending = new DialogReply{std::move(responder), true};
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return;
  }
  // The buttons follow the command: ask offers Yes and No, confirm offers OK and Cancel, message
  // only OK. on_question_response turns the choice into true or false.
  if (key == "plugin:dialog|message" || key == "plugin:dialog|ask" || key == "plugin:dialog|confirm") {
    const bool question = key != "plugin:dialog|message";
    // The message is passed as an argument to "%s" and not as the format itself, because the text
    // comes from the page and a percent sign in it would otherwise be read as a directive.
    GtkWidget* dialog = gtk_message_dialog_new(window, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                               key == "plugin:dialog|ask" ? GTK_BUTTONS_YES_NO
                                               : question                 ? GTK_BUTTONS_OK_CANCEL
                                                                          : GTK_BUTTONS_OK,
                                               "%s", string_arg(args, "message").c_str());
    if (const std::string title = string_arg(args, "title"); !title.empty()) {
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    }
    auto* pending = new DialogReply{std::move(responder), false};
    g_signal_connect(dialog, "response", G_CALLBACK(on_question_response), pending);
    gtk_widget_show(dialog);
    return;
  }

  // The two commands do the same but name their argument differently, "path" for the first and
  // "url" for the second. A missing argument becomes an empty string, which allowed_outside_link
  // refuses for want of a scheme.
  if (key == "plugin:shell|open" || key == "plugin:opener|open_url") {
    const std::string url = string_arg(args, key == "plugin:shell|open" ? "path" : "url");
    if (!allowed_outside_link(url, options_.access->opener_urls)) return fail("Not allowed to open this URL");
    return done(open_url(url));
  }
  // A relative path would be resolved against the working directory of this process, which the
  // page does not know. The item itself is never opened, only the folder that holds it.
  if (key == "plugin:opener|reveal_item_in_dir") {
    const std::filesystem::path path = string_arg(args, "path");
    if (path.empty() || !path.is_absolute()) return fail("the path must be absolute");
    const auto folder = revealed_folder(path);
    return folder ? done(open_path(*folder)) : fail(folder.error());
  }

  if (key == "plugin:os|platform" || key == "plugin:os|os_type") return reply("\"linux\"");
  if (key == "plugin:os|family") return reply("\"unix\"");
  if (key == "plugin:os|arch") return reply("\"x86_64\"");
  if (key == "plugin:os|exe_extension") return reply("\"\"");
  if (key == "plugin:os|locale") return reply(locale_tag());
  // This is the kernel's release, not the version of the distribution, and an empty string if the
  // system call fails.
  if (key == "plugin:os|version") {
    struct utsname system {};
    return reply(json_text(json::string(::uname(&system) == 0 ? system.release : "")));
  }

  if (key == "plugin:deep-link|get_current") {
    const auto links = current_deep_links();
    // No link is answered as null and not as an empty array, so the page can tell with one test.
    if (links.empty()) return reply("null");
    json::array all;
    for (const std::string& link : links) all.push_back(json::string(link));
    return reply(json_text(all));
  }

  if (key == "plugin:app|name") return reply(json_text(json::string(options_.product_name)));
  if (key == "plugin:app|identifier") return reply(json_text(json::string(options_.identifier)));
  if (key == "plugin:app|version") return reply(json_text(json::string(options_.version)));
  if (key == "plugin:app|framework_version") return reply(json_text(json::string(kFrameworkVersion)));

  // These commands work on the text of the path alone: the disk is not read, links are not
  // followed and the path need not exist. For "/a/b.txt" the basename is "b.txt" and the dirname
  // "/a".
  if (key.starts_with("plugin:path|")) {
    const std::filesystem::path path = string_arg(args, "path");
    if (key == "plugin:path|basename") return reply(json_text(json::string(path.filename().string())));
    if (key == "plugin:path|dirname") return reply(json_text(json::string(path.parent_path().string())));
    // The library's extension includes the dot, so one character is dropped: ".txt" becomes "txt".
    // Without an extension the cut starts at 0 and leaves the empty string.
    if (key == "plugin:path|extname")
      return reply(json_text(json::string(path.extension().string().substr(path.has_extension() ? 1 : 0))));
    if (key == "plugin:path|is_absolute") return flag(path.is_absolute());
    if (key == "plugin:path|normalize")
      return reply(json_text(json::string(path.lexically_normal().string())));
    // Joined by the rules of std::filesystem: "/a", "b" and "../c" give "/a/c", but an absolute
    // part discards what came before it, so "/a" and "/b" give "/b". Parts that are not strings
    // are skipped.
    if (key == "plugin:path|join") {
      std::filesystem::path joined;
      if (const json::value* paths = args.if_contains("paths"); paths && paths->is_array()) {
        for (const json::value& part : paths->as_array()) {
          if (part.is_string()) joined /= std::string(part.as_string());
        }
      }
      return reply(json_text(json::string(joined.lexically_normal().string())));
    }
  }
  // Reached by each key that no branch above took, among them an unknown command under
  // plugin:path.
  fail(key + " is not available in this client");
}

}  // namespace framework::gtk
