/*
 * Holds the running application together: it passes events from native code to the backend and to
 * native listeners, and passes the backend's URI requests, command calls and window events to the
 * registered handlers. AppBuilder collects the handlers and build copies them into one App, which
 * all copies of an AppHandle share. The handlers are fixed from then on; managed state and
 * listeners may change later and sit behind locks.
 */
#include "framework/app.h"

#include <algorithm>
#include <cstdlib>

#include "common/runtime.h"
#include "common/text.h"
#include "common/try.h"

namespace framework {

// The const members need no lock, as they are set once in the constructor. The backend is declared
// first and so destroyed last, after the listeners and the managed values.
struct AppHandle::App {
  App(std::shared_ptr<Backend> backend, std::map<std::string, UriSchemeHandler> schemes, InvokeHandler invoke,
      WindowEventHandler window_event)
      : backend(std::move(backend)),
        schemes(std::move(schemes)),
        invoke(std::move(invoke)),
        window_event(std::move(window_event)) {}

  const std::shared_ptr<Backend> backend;
  const std::map<std::string, UriSchemeHandler> schemes;
  const InvokeHandler invoke;
  const WindowEventHandler window_event;
  // One value per type. A shared_ptr<void> made from a shared_ptr<T> still destroys the value as a
  // T.
  common::Guarded<std::map<std::type_index, std::shared_ptr<void>>> state;
  common::Guarded<std::map<std::string, std::vector<Listener>>> listeners;

  // A copy, so that a listener may emit or listen in turn.
  std::vector<Listener> listeners_of(const std::string& name) {
    const auto all = listeners.lock();
    const auto found = all->find(name);
    return found == all->end() ? std::vector<Listener>() : found->second;
  }
};

std::unexpected<std::string> no_desktop() { return std::unexpected<std::string>("no desktop is available"); }

// Without a main loop there is no later: run it now.
void Backend::post_to_main(std::function<void()> task) { task(); }
std::expected<void, std::string> Backend::open_url(const std::string&) { return no_desktop(); }
std::expected<void, std::string> Backend::open_path(const std::filesystem::path&) { return no_desktop(); }
void Backend::show_message(const std::string&, const std::string&) {}
std::expected<void, std::string> Backend::enable_autostart() { return no_desktop(); }
std::expected<void, std::string> Backend::disable_autostart() { return no_desktop(); }
std::expected<bool, std::string> Backend::autostart_enabled() { return no_desktop(); }
std::expected<void, WindowFailure> Backend::create_window(const WindowOptions&) {
  return std::unexpected(WindowFailure::Window);
}
std::expected<void, std::string> Backend::show_window(const std::string&) { return no_desktop(); }
std::expected<void, std::string> Backend::hide_window(const std::string&) { return no_desktop(); }
std::expected<void, std::string> Backend::create_tray(std::vector<MenuItem>, MenuHandler) {
  return no_desktop();
}
std::expected<void, std::string> Backend::register_deep_link_scheme(const std::string&) {
  return no_desktop();
}
std::vector<std::string> Backend::current_deep_links() { return {}; }
void Backend::exit(int code) { std::exit(code); }

Backend* AppHandle::backend() const { return app_->backend.get(); }

// An illegal name, such as "a b" with its space, is refused before anything is delivered.
// Listeners run on this thread from a copied list, with the lock released; one that is added
// during the emit is first called by the next.
std::expected<void, std::string> AppHandle::emit(const std::string& name, const std::string& json) const {
  if (!std::ranges::all_of(name, is_event_name_char)) {
    return std::unexpected("illegal event name " + common::debug_quoted(name));
  }
  if (app_->backend) TRY_VOID(app_->backend->deliver_event(name, json));
  for (const Listener& listener : app_->listeners_of(name)) listener(json);
  return {};
}

std::expected<void, std::string> Backend::emit_from_page(const AppHandle& app, const std::string& name,
                                                         const std::string& json) {
  return app.emit(name, json);
}

void AppHandle::emit_or_fatal(const std::string& name, const std::string& json) const {
  if (!emit(name, json)) common::fatal("Failed to emit event " + name);
}

void AppHandle::listen(std::string name, Listener listener) const {
  (*app_->listeners.lock())[std::move(name)].push_back(std::move(listener));
}

void AppHandle::add_state(std::type_index type, std::shared_ptr<void> value) const {
  // The first value of a type stays. A later one has already been constructed by manage and is
  // dropped here, so constructors with side effects run even then.
  app_->state.lock()->try_emplace(type, std::move(value));
}

void* AppHandle::find_state(std::type_index type) const {
  const auto state = app_->state.lock();
  const auto found = state->find(type);
  if (found == state->end()) common::fatal(std::string("state is not managed: ") + type.name());
  // The pointer is used after the lock is released. That holds because entries are never replaced
  // or removed while the App lives. The lock guards the map, not the value.
  return found->second.get();
}

bool AppHandle::has_state(std::type_index type) const { return app_->state.lock()->contains(type); }

void AppHandle::handle_uri_request(UriSchemeRequest request, UriSchemeResponder responder) const {
  const auto found = app_->schemes.find(request.uri.substr(0, request.uri.find(':')));
  if (found == app_->schemes.end()) return responder.respond({.status = 404});
  common::spawn(found->second(std::move(request), std::move(responder)));
}

void AppHandle::handle_invoke(InvokeCall call, InvokeResponder responder) const {
  // A handler that returns true has taken over the reply. Both arguments are passed without a move
  // because the refusal below still needs them.
  if (app_->invoke && app_->invoke(*this, call, responder)) return;
  responder.reply(std::unexpected("Command " + call.command + " not found"));
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

void AppHandle::handle_window_event(WindowEvent& event) const {
  if (app_->window_event) app_->window_event(*this, event);
}

AppBuilder& AppBuilder::plugin(std::string name, std::string settings) {
  // Compares by name before `name` is moved from. Registering a, b and a again leaves b, a.
  std::erase_if(plugins_, [&](const Plugin& plugin) { return plugin.name == name; });
  plugins_.push_back({std::move(name), std::move(settings)});
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  window_event_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::register_asynchronous_uri_scheme(std::string scheme, UriSchemeHandler handler) {
  schemes_.insert_or_assign(std::move(scheme), std::move(handler));
  return *this;
}

AppHandle AppBuilder::build(std::shared_ptr<Backend> backend) const {
  // Copies the handlers, so the builder can be used again, and later changes to it don't reach an
  // application already built.
  return AppHandle(std::make_shared<AppHandle::App>(std::move(backend), schemes_, invoke_, window_event_));
}

// constinit makes the compiler insist on constant initialization, so code that runs during another
// file's static initialization can already refer to this object.
constinit const common::Lazy<common::AsyncMutex<std::optional<AppHandle>>> APP_HANDLE{
    [] { return common::AsyncMutex<std::optional<AppHandle>>(); }};

}  // namespace framework
