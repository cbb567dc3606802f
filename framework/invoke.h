#pragma once

#include <expected>
#include <functional>
#include <string>
#include <utility>

namespace framework {

class AppHandle;

// One command call from a webview, as the bridge hands it over.
struct InvokeCall {
  std::string command;
  // The JSON object of arguments; unused when the call carried raw bytes.
  std::string payload = "{}";
  bool raw_bytes = false;
  std::string webview_label;
  std::string window_label;
};

// The JSON value of a success, or the error's display text.
using InvokeReply = std::expected<std::string, std::string>;

// Replies to one call exactly once, from any thread. Dropped unused, it replies the error "no reply".
class InvokeResponder {
 public:
  using Deliver = std::function<void(InvokeReply)>;

  explicit InvokeResponder(Deliver deliver) : deliver_(std::move(deliver)) {}
  InvokeResponder(InvokeResponder&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  InvokeResponder& operator=(InvokeResponder&&) = delete;
  ~InvokeResponder() { reply(std::unexpected(std::string("no reply"))); }

  void reply(InvokeReply reply) {
    if (const Deliver deliver = std::exchange(deliver_, nullptr)) deliver(std::move(reply));
  }

 private:
  Deliver deliver_;
};

// The application's dispatcher: false when it has no command of that name, and then it has not replied.
using InvokeHandler = std::function<bool(const AppHandle& app, InvokeCall& call, InvokeResponder& responder)>;

}  // namespace framework
