#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "framework/app.h"
#include "src/commands/dispatcher.h"
#include "src/lib.h"
#include "testing/client_test.h"

namespace fakes {

// What one command call replied: its JSON value, or "error: " and the error's text.
struct InvokeOutcome {
  std::string reply;
  // The reply came on the calling thread before the dispatcher returned. A task that finishes before the
  // dispatcher returns replies from a worker, and does not count.
  bool before_return = false;
  int replies = 0;
};

// Calls a command as the UI's bridge would, and waits for the reply.
inline InvokeOutcome invoke(const framework::AppHandle& app, framework::InvokeCall call,
                            const framework::InvokeHandler& handler = {}) {
  struct Shared {
    std::promise<std::string> reply;
    std::atomic<int> replies = 0;
    std::atomic<bool> returned = false;
    std::atomic<bool> before_return = false;
  };
  const auto shared = std::make_shared<Shared>();
  const std::thread::id caller = std::this_thread::get_id();
  framework::InvokeResponder responder([shared, caller](framework::InvokeReply reply) {
    shared->before_return = !shared->returned && std::this_thread::get_id() == caller;
    if (++shared->replies == 1) shared->reply.set_value(reply ? *reply : "error: " + reply.error());
  });
  if (!handler) {
    app.handle_invoke(std::move(call), std::move(responder));
  } else if (!handler(app, call, responder)) {
    responder.reply(std::unexpected("Command " + call.command + " not found"));
  }
  shared->returned = true;
  auto future = shared->reply.get_future();
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {"(no reply)"};
  std::string reply = future.get();
  return {std::move(reply), shared->before_return, shared->replies};
}

inline std::string invoke(const framework::AppHandle& app, std::string command, std::string payload = "{}") {
  return invoke(app, {.command = std::move(command), .payload = std::move(payload)}).reply;
}

// A command called through the command table, as its row reads the payload, in an application that may have
// been built without the table.
inline std::string call_row(const framework::AppHandle& app, std::string command,
                            std::string payload = "{}") {
  return invoke(app, {.command = std::move(command), .payload = std::move(payload)},
                pellum_app_lib::dispatcher::invoke_handler)
      .reply;
}

// A signed-in client whose commands are called through the dispatcher.
class CommandTest : public ClientTest {
 protected:
  CommandTest() : ClientTest(pellum_app_lib::app_builder()) {}

  std::string reply(std::string command, std::string payload = "{}") const {
    return invoke(app.handle, std::move(command), std::move(payload));
  }
};

}  // namespace fakes
