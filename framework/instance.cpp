/*
 * Elects one process per runtime folder and identifier by a file lock, and passes the command line
 * of later starts to the lock's holder over a Unix stream socket. elect() either takes the lock or
 * calls hand_over(), which connects, sends one JSON object, shuts its writing side and waits for
 * the answer "ok". In the holder, a Listener owns the lock, the socket and an eventfd; its thread
 * takes peers one at a time, checks their user id, parses the message and runs the callback. The
 * lock alone decides who is first, so each new holder replaces the socket file.
 */
#include "framework/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/files.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/log.h"
#include "common/schema.h"
#include "common/text.h"

namespace framework::instance {

namespace {

namespace fs = std::filesystem;
constexpr common::Logger logger{"framework::instance"};

// The wire form of a Handover: describe() gives the JSON reader and writer the keys, so both ends
// must agree on them.
struct Message {
  std::vector<std::string> args;
  std::string cwd;
  static constexpr auto describe() {
    return common::schema::record("Handover", common::schema::field("args", &Message::args),
                                  common::schema::field("cwd", &Message::cwd));
  }
};

// Reads errno, so it must run before any other call can change it.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Sole owner of a descriptor, with -1 for none. A move leaves -1 behind, so each descriptor is
// closed once; the declared move constructor also rules out copying and assignment.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Our own folder, which nobody else can enter: $XDG_RUNTIME_DIR/pellum.
std::expected<fs::path, std::string> runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const fs::path base = runtime && *runtime ? fs::path(runtime) : fs::temp_directory_path();
  // The temporary folder is shared between users, so the user id goes into the name: user 1000
  // gets pellum-1000.
  const fs::path folder = base / (runtime && *runtime ? "pellum" : "pellum-" + std::to_string(::getuid()));
  if (auto made = common::make_private_folder(folder); !made) return std::unexpected(made.error().message);
  return folder;
}

std::expected<sockaddr_un, std::string> address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused too, to keep room for the closing zero: with Linux's 108 bytes, a path of
  // 107 fits. unlink() and chmod() later read sun_path as a C string.
  if (path.native().size() >= sizeof address.sun_path)
    return std::unexpected("socket path too long: " + path.string());
  std::ranges::copy(path.native(), address.sun_path);
  return address;
}

// Everything the peer sends until it closes its side; nothing when it sends too much or too slowly.
std::optional<std::string> read_all(int fd, std::size_t limit) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return bytes;
    // A timeout set by limit_wait() also ends up here, as EAGAIN, and gives nothing.
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
    // Tested after appending, so a message of exactly `limit` bytes passes and one byte more is
    // refused.
    if (bytes.size() > limit) return std::nullopt;
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, a peer that has closed its end would raise SIGPIPE and end the
    // process. send() may take only a part, so the loop goes on with the rest.
    const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// Makes a blocking read or send on `fd` fail after five seconds, so a silent peer cannot hold up
// the listener's thread or a later start for ever.
void limit_wait(int fd) {
  const timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Being the first instance lasts as long as this object. Members go in reverse order, so the
// socket closes before the lock is released, and the next holder never meets a socket that still
// listens.
class Listener final : public Server {
 public:
  Listener(Fd lock, Fd socket, Fd stop, std::function<void(Handover)> on_handover)
      : lock_(std::move(lock)),
        socket_(std::move(socket)),
        stop_(std::move(stop)),
        on_handover_(std::move(on_handover)),
        thread_([this] { serve(); }) {}

  // The thread reads the members: it ends before they go.
  ~Listener() override {
    // An eventfd takes exactly eight bytes; a nonzero count makes it readable and wakes poll().
    // The join then waits for a handover in progress, callback included, so the callback must not
    // destroy the Listener.
    const std::uint64_t one = 1;
    while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }

 private:
  // Whether a peer waits to be accepted; false once stopped or the socket failed.
  bool await_peer() {
    for (;;) {
      pollfd fds[2] = {{.fd = socket_.get(), .events = POLLIN, .revents = 0},
                       {.fd = stop_.get(), .events = POLLIN, .revents = 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        logger.warn("the instance socket stopped: {}", std::strerror(errno));
        return false;
      }
      // Looked at first, so that a stop wins over peers still waiting in the queue.
      if (fds[1].revents != 0) return false;
      if (fds[0].revents & POLLIN) return true;
      logger.warn("the instance socket stopped");
      return false;
    }
  }

  void serve() {
    while (await_peer()) {
      // On Linux the accepted socket does not inherit the listener's non-blocking mode. It blocks,
      // as the timeouts of limit_wait() need.
      Fd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) {
        // The peer may have gone between poll() and accept4(); that costs one round, not the
        // listener.
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        logger.warn("the instance socket stopped: {}", std::strerror(errno));
        return;
      }
      // The kernel fills these in for the connected peer, so they do not depend on what the
      // message says.
      ucred credentials{};
      socklen_t length = sizeof credentials;
      if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
          credentials.uid != ::getuid()) {
        logger.warn("refused a start handed over by another user");
        continue;
      }
      limit_wait(peer.get());
      // Returns only once the peer has shut its writing side, which hand_over() does right after
      // sending.
      const auto message = read_all(peer.get(), kMaxMessage);
      auto handover = message ? parse_handover(*message) : std::nullopt;
      if (!handover) {
        logger.warn("refused a malformed start handover");
        continue;
      }
      // Answered before the callback runs, so a slow callback does not delay the later start. "ok"
      // thus means parsed, not handled.
      write_all(peer.get(), "ok");
      on_handover_(std::move(*handover));
    }
  }

  Fd lock_;
  Fd socket_;
  Fd stop_;  // An eventfd: written once to end the thread.
  std::function<void(Handover)> on_handover_;
  std::thread thread_;  // Last: started once the rest is set.
};

std::expected<void, std::string> hand_over(const sockaddr_un& address, const Handover& handover) {
  // The running instance would refuse these; say why here.
  if (!std::ranges::all_of(handover.args, common::is_utf8) || !common::is_utf8(handover.cwd))
    return std::unexpected("the command line is not UTF-8 text");
  const std::string message = write_handover(handover);
  if (message.size() > kMaxMessage) return std::unexpected("the command line is too long to hand over");
  // The first instance holds the lock a moment before it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    // A new socket for each try, as the state of one whose connect() failed is not specified.
    Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!peer) return std::unexpected(errno_text("socket"));
    if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      limit_wait(peer.get());
      if (!write_all(peer.get(), message) || ::shutdown(peer.get(), SHUT_WR) != 0) {
        return std::unexpected(errno_text("send"));
      }
      // An empty optional differs from "ok" as well, so a timeout, an overlong answer and a close
      // without an answer all count as a refusal.
      if (read_all(peer.get(), 16) != "ok")
        return std::unexpected("the running instance did not take the start");
      return {};
    }
    // ENOENT fits the time before the first instance binds, ECONNREFUSED the time between its bind
    // and listen, or an old socket file. These two are retried every 10 ms until the deadline;
    // other errors end the try at once.
    if ((errno != ECONNREFUSED && errno != ENOENT) || std::chrono::steady_clock::now() > deadline) {
      return std::unexpected(errno_text("connect"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::optional<Handover> parse_handover(std::string_view message) {
  // The brace must be the very first byte: an array or leading white space is turned away before
  // the JSON reader runs.
  if (!message.starts_with('{')) return std::nullopt;
  auto read = common::json::read<Message>(message);
  if (!read) return std::nullopt;
  return Handover{std::move(read->args), std::move(read->cwd)};
}

std::string write_handover(const Handover& handover) {
  return common::json::write(Message{handover.args, handover.cwd});
}

std::optional<std::string> deep_link_of(const std::vector<std::string>& args,
                                        const std::vector<std::string>& schemes) {
  // The program path is args[0], so two entries mean one argument.
  if (args.size() != 2) return std::nullopt;
  const auto url = boost::urls::parse_uri(args[1]);
  if (!url) return std::nullopt;
  std::string scheme(url->scheme());
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (std::ranges::find(schemes, scheme) == schemes.end()) return std::nullopt;
  return args[1];
}

std::expected<Elected, std::string> elect(const std::string& identifier, const Handover& handover,
                                          std::function<void(Handover)> on_handover) {
  const auto folder = runtime_folder();
  if (!folder) return std::unexpected(folder.error());
  const auto address = address_of(*folder / (identifier + ".sock"));
  if (!address) return std::unexpected(address.error());

  // The lock belongs to the open file, not to its name, so the file stays after use. Deleting it
  // would let two starts lock two different files of the same name.
  Fd lock(
      ::open((*folder / (identifier + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(errno_text("open lock"));
  // The kernel drops the lock when its holder dies, so a crash leaves none behind. Holding it is
  // also what allows the unlink below: a socket file still there is a leftover, and bind() would
  // fail on it.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("flock"));
    // A failed handover is a result, not an error, so callers can tell it from a failed election.
    // With both members empty, the start was handed over.
    if (auto handed = hand_over(*address, handover); !handed) return Elected{.refused = handed.error()};
    return Elected{};
  }

  ::unlink(address->sun_path);
  // Non-blocking: the listener waits in poll, where it can also be stopped.
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return std::unexpected(errno_text("socket"));
  // The mask belongs to the whole process, so it is narrowed just around bind(). It makes the
  // socket file 0600 from the start: 0777 without 0177.
  const mode_t mask = ::umask(0177);
  const int bound = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  ::umask(mask);
  // Checked after the mask is restored, so a failed bind() does not leave the narrow one in place.
  if (bound != 0 || ::chmod(address->sun_path, 0600) != 0 || ::listen(socket.get(), 8) != 0) {
    return std::unexpected(errno_text("listen"));
  }
  Fd stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop) return std::unexpected(errno_text("eventfd"));
  // Until this point an early return closes the local descriptors and so gives up the lock; from
  // here the Listener holds them.
  return Elected{std::make_unique<Listener>(std::move(lock), std::move(socket), std::move(stop),
                                            std::move(on_handover))};
}

}  // namespace framework::instance
