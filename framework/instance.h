#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One running instance per user: the first start listens on a Unix socket in $XDG_RUNTIME_DIR/pellum/, a
// later start hands its command line and folder to it and ends.
namespace framework::instance {

struct Handover {
  std::vector<std::string> args;  // The program path first.
  std::string cwd;
};

// Longer messages are refused.
inline constexpr std::size_t kMaxMessage = 64 * 1024;

// The first instance's listener. Handovers arrive on a thread of its own, which ends with it.
class Server {
 public:
  virtual ~Server() = default;
};

struct Elected {
  // Set in the first instance.
  std::unique_ptr<Server> server;
  // Set in a later start that could not hand itself over: why, in one line. It must not start by itself
  // either, as the running instance holds what it needs.
  std::optional<std::string> refused;
};

// Becomes the first instance, or hands `handover` to the running one (then `server` is null). `on_handover`
// gets every later start's command line, from the peer's own user only. An error means that no instance
// could be looked for.
std::expected<Elected, std::string> elect(const std::string& identifier, const Handover& handover,
                                          std::function<void(Handover)> on_handover);

// Strict: an object with the string array "args" and the string "cwd", each once.
std::optional<Handover> parse_handover(std::string_view message);
std::string write_handover(const Handover& handover);

// The one deep link of a command line: exactly one argument, a URL of one of `schemes`.
std::optional<std::string> deep_link_of(const std::vector<std::string>& args,
                                        const std::vector<std::string>& schemes);

}  // namespace framework::instance
