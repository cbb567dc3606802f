#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "remote/http.h"
#include "testing/http_server.h"

namespace fakes {

// Request limits short enough for a test to wait them out, for as long as this lives.
class ShortLimits {
 public:
  explicit ShortLimits(remote::http::Limits limits = {std::chrono::seconds(1), std::chrono::seconds(3),
                                                      std::chrono::seconds(3)}) {
    remote::http::override_limits(limits);
  }
  ~ShortLimits() { remote::http::override_limits(remote::http::kLimits); }
  ShortLimits(const ShortLimits&) = delete;
  ShortLimits& operator=(const ShortLimits&) = delete;
};

struct Stall {
  std::string shape;
  bool has_head;  // Whether the status and headers arrive.
  Reply reply;
};

// The ways in which a server can hold an exchange open without finishing it, each with this answer.
inline std::vector<Stall> stalling_answers(int status, const std::string& body,
                                           common::Headers headers = {}) {
  const auto closed = std::make_shared<Gate>();
  const auto answer = [&](Fault fault) { return Reply{status, body, headers, std::move(fault)}; };
  return {
      {"a head and then nothing", true, answer({.after_body_bytes = 0, .gate = closed})},
      {"a byte a second", true, answer({.pace = std::make_shared<Pace>(1)})},
      {"no answer", false, answer({.gate = closed})},
      {"a Content-Length that lies", true, answer({.claimed_length = body.size() + 10})},
      {"100 Continue only", false, answer({.gate = closed, .interim = "HTTP/1.1 100 Continue\r\n\r\n"})},
  };
}

}  // namespace fakes
