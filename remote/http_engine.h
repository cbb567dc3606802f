#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "common/async_condition.h"
#include "common/guarded.h"
#include "common/runtime.h"
#include "remote/http.h"
#include "remote/tls.h"

// The inside of the HTTP clients: libcurl's multi interface, driven from one strand.
namespace remote::http {

// One exchange, shared between the engine that fills it and the Response that drains it.
struct Transfer {
  explicit Transfer(Request request) : request(std::move(request)) {}

  const Request request;

  // Status and headers do not change once has_head is set.
  std::atomic<bool> has_head = false;
  int status = 0;
  Headers headers;

  struct Inbox {
    std::string body;     // Arrived and not yet read.
    bool paused = false;  // The body is full; the reader must ask the engine to go on.
    bool ended = false;
    std::optional<Error> error;  // Always set when the transfer ended without a head.
  };
  common::Guarded<Inbox> inbox;
  common::AsyncCondition changed;
};

struct EngineSettings {
  common::Executor executor;
  std::string user_agent;
  std::chrono::milliseconds connect_timeout;
  tls::TrustStore roots;
};

// Every operation is thread-safe and returns at once.
class Engine {
 public:
  // The engine lives as long as the process, like the client it serves.
  static std::expected<Engine*, std::string> create(EngineSettings settings);

  virtual void start(std::shared_ptr<Transfer> transfer) = 0;
  virtual void resume(std::shared_ptr<Transfer> transfer) = 0;
  // Nobody will read any more of it.
  virtual void abandon(std::shared_ptr<Transfer> transfer) = 0;
  // Takes a body buffer back for a later transfer.
  virtual void recycle(std::string buffer) = 0;

 protected:
  ~Engine() = default;
};

// Has curl open the sockets of `easy`, a CURL handle, close-on-exec.
void open_sockets_close_on_exec(void* easy);

}  // namespace remote::http
