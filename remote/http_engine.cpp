#include "remote/http_engine.h"

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/owned.h"

namespace remote::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = asio::steady_timer::clock_type;

// What a transfer may hold unread before it is paused.
constexpr std::size_t kBodyBufferSize = 1 << 20;
// What curl asks of a socket at once; its default of 16 KiB costs a system call and a wake-up per piece.
constexpr long kReceiveSize = 256 << 10;
constexpr std::size_t kMaxSpareBuffers = 32;
constexpr std::size_t kMaxSpareHandles = 32;
constexpr long kMaxIdleConnections = 64;
constexpr long kMaxRedirects = 10;

bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: return true;
    default: return false;
  }
}

// curl counts the stall limit in whole seconds.
long stall_seconds(std::chrono::milliseconds stall) {
  return static_cast<long>(std::max<std::int64_t>(1, (stall.count() + 999) / 1000));
}

std::chrono::milliseconds whole_limit(Request::Answer answer, const Limits& limits) {
  switch (answer) {
    case Request::Answer::Small: return limits.small_answer;
    case Request::Answer::Large: return limits.large_answer;
    case Request::Answer::Streamed: break;
  }
  return {};
}

// curl allocates a receive buffer for each transfer and frees it at the end, and a fresh one is faulted in
// page by page. So blocks of that size are kept for the next transfer.
class ReceiveBuffers {
 public:
  static constexpr std::size_t kSize = kReceiveSize + 1;  // curl's, with room for a terminating NUL.

  static void* allocate(std::size_t size) {
    if (size == kSize) {
      const std::lock_guard lock(mutex_);
      if (count_ > 0) return std::exchange(spare_[--count_], nullptr);
    }
    return std::malloc(size);
  }

  static void release(void* block) {
    if (block && is_kept_size(::malloc_usable_size(block))) {
      const std::lock_guard lock(mutex_);
      if (count_ < spare_.size()) {
        spare_[count_++] = block;
        return;
      }
    }
    std::free(block);
  }

 private:
  static bool is_kept_size(std::size_t usable) { return usable >= kSize && usable < 2 * kSize; }

  static inline std::mutex mutex_;
  static inline std::array<void*, kMaxSpareBuffers> spare_{};
  static inline std::size_t count_ = 0;
};

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  text.remove_prefix(std::min(text.find_first_not_of(kBlank), text.size()));
  return text.substr(0, text.find_last_not_of(kBlank) + 1);
}

class CurlEngine final : public Engine {
 public:
  CurlEngine(EngineSettings settings, CURLM* multi)
      : settings_(std::move(settings)),
        strand_(asio::make_strand(settings_.executor)),
        timer_(strand_),
        multi_(multi) {
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(
        multi_, CURLMOPT_SOCKETFUNCTION, +[](CURL*, curl_socket_t socket, int what, void* self, void*) {
          static_cast<CurlEngine*>(self)->watch(socket, what);
          return 0;
        });
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(
        multi_, CURLMOPT_TIMERFUNCTION, +[](CURLM*, long milliseconds, void* self) {
          static_cast<CurlEngine*>(self)->set_timer(milliseconds);
          return 0;
        });
  }

  void start(std::shared_ptr<Transfer> transfer) override {
    asio::post(strand_, [this, transfer = std::move(transfer)] { add(transfer); });
  }

  void resume(std::shared_ptr<Transfer> transfer) override {
    asio::post(strand_, [this, transfer = std::move(transfer)] {
      const auto found = jobs_.find(transfer.get());
      if (found == jobs_.end()) return;
      Job& job = found->second;
      if (const CURLcode code = curl_easy_pause(job.easy.get(), CURLPAUSE_CONT)) finish(job, code);
      drive(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  void abandon(std::shared_ptr<Transfer> transfer) override {
    const auto inbox = transfer->inbox.lock();
    recycle(std::exchange(inbox->body, {}));
    if (inbox->ended) return;
    asio::post(strand_, [this, transfer] {
      if (const auto found = jobs_.find(transfer.get()); found != jobs_.end()) remove(found->second);
    });
  }

  // A fresh buffer per chunk of a download would have to be faulted in page by page.
  void recycle(std::string buffer) override {
    if (buffer.capacity() < kBodyBufferSize) return;
    buffer.clear();
    const auto spare = spare_buffers_.lock();
    if (spare->size() < kMaxSpareBuffers) spare->push_back(std::move(buffer));
  }

 private:
  using Easy = common::Owned<CURL, curl_easy_cleanup>;

  struct Job {
    CurlEngine* engine;
    std::shared_ptr<Transfer> transfer;
    bool connected = false;  // A time-out before is the connect time-out.
    common::Owned<curl_slist, curl_slist_free_all> header_lines;
    char error_text[CURL_ERROR_SIZE] = "";
    Easy easy;
  };

  struct Socket {
    // curl owns the descriptor; it is released before curl closes it.
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN and CURL_POLL_OUT bits.
    int waiting = 0;
  };

  void add(const std::shared_ptr<Transfer>& transfer) {
    Job& job =
        jobs_.try_emplace(transfer.get(), Job{.engine = this, .transfer = transfer, .easy = take_easy()})
            .first->second;
    if (!job.easy) return finish(job, CURLE_OUT_OF_MEMORY);
    set_connection_options(job.easy.get());
    set_limits(job);
    set_request(job);
    set_receivers(job);
    if (curl_multi_add_handle(multi_, job.easy.get()) != CURLM_OK) return finish(job, CURLE_FAILED_INIT);
    drive(CURL_SOCKET_TIMEOUT, 0);
  }

  void set_connection_options(CURL* easy) const {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    open_sockets_close_on_exec(easy);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveSize);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    // Depot addresses and redirects come from outside and must not reach file: and the like.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Our store is built once; curl would parse the system's bundle again for new connections.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, settings_.roots.get());
    curl_easy_setopt(
        easy, CURLOPT_SSL_CTX_FUNCTION, +[](CURL*, void* context, void* roots) {
          SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(roots));
          return CURLE_OK;
        });
  }

  // A server that accepts the connection and then says nothing, or a byte now and then, would hold the
  // caller for ever.
  static void set_limits(Job& job) {
    CURL* easy = job.easy.get();
    const Limits limits = current_limits();
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall_seconds(limits.stall));
    const std::chrono::milliseconds whole = whole_limit(job.transfer->request.answer, limits);
    if (whole.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count()));
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &job);
    curl_easy_setopt(
        easy, CURLOPT_PREREQFUNCTION, +[](void* job, char*, char*, int, int) {
          static_cast<Job*>(job)->connected = true;
          return static_cast<int>(CURL_PREREQFUNC_OK);
        });
  }

  static void set_request(Job& job) {
    CURL* easy = job.easy.get();
    const Request& request = job.transfer->request;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    if (!request.follow_redirects) curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);

    std::string_view implied_method = "GET";
    if (request.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      implied_method = "HEAD";
    } else if (!request.body.empty() ||
               request.method.starts_with('P')) {  // POST, PUT, PATCH: always a length.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      implied_method = "POST";
    }
    if (request.method != implied_method)
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    // To curl, "Name;" is a header with an empty value and "Name:" switches off one of its own.
    const auto add_line = [&job](const std::string& line) {
      job.header_lines.reset(curl_slist_append(job.header_lines.release(), line.c_str()));
    };
    for (const auto& [name, value] : request.headers)
      add_line(value.empty() ? name + ';' : name + ": " + value);
    for (const std::string name : {"Expect", "Content-Type"}) {
      if (!common::find_header(request.headers, name)) add_line(name + ':');
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job.header_lines.get());
  }

  static void set_receivers(Job& job) {
    CURL* easy = job.easy.get();
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &job);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job.error_text);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &job);
    curl_easy_setopt(
        easy, CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t size, Job* job) {
          job->engine->on_header_line(job->transfer, {data, size});
          return size;
        });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &job);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t size, Job* job) -> size_t {
          return job->engine->on_body(job->transfer, {data, size}) ? size : CURL_WRITEFUNC_PAUSE;
        });
  }

  // Sees the heads of interim answers and of redirects too, and trailers after the body.
  void on_header_line(const std::shared_ptr<Transfer>& transfer, std::string_view line) {
    if (transfer->has_head) return;
    line = trimmed(line);
    if (line.starts_with("HTTP/")) {
      const std::string_view code = line.substr(line.find(' ') + 1);
      std::from_chars(code.data(), code.data() + code.size(), transfer->status);
      transfer->headers.clear();
    } else if (const std::size_t colon = line.find(':'); colon != line.npos) {
      transfer->headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    } else if (line.empty()) {
      const bool redirect = transfer->status / 100 == 3 && common::find_header(transfer->headers, "Location");
      if (transfer->status >= 200 && !redirect) publish_head(transfer);
    }
  }

  void publish_head(const std::shared_ptr<Transfer>& transfer) {
    transfer->has_head = true;
    if (to_wake_.empty() || to_wake_.back() != transfer) to_wake_.push_back(transfer);
  }

  // False when there is no room; curl then offers the same bytes again after a resume.
  bool on_body(const std::shared_ptr<Transfer>& transfer, std::string_view bytes) {
    publish_head(transfer);
    const auto inbox = transfer->inbox.lock();
    if (!inbox->body.empty() && inbox->body.size() + bytes.size() > kBodyBufferSize) {
      inbox->paused = true;
      return false;
    }
    if (inbox->body.empty() && inbox->body.capacity() < kBodyBufferSize) inbox->body = take_buffer();
    inbox->body.append(bytes);
    return true;
  }

  std::string take_buffer() {
    std::string buffer;
    if (const auto spare = spare_buffers_.lock(); !spare->empty()) {
      buffer = std::move(spare->back());
      spare->pop_back();
    }
    buffer.reserve(kBodyBufferSize);
    return buffer;
  }

  // Readers are woken only after curl has had its turn, so that each finds all there is in one piece.
  void drive(curl_socket_t socket, int events) {
    int count = 0;
    curl_multi_socket_action(multi_, socket, events, &count);
    while (const CURLMsg* message = curl_multi_info_read(multi_, &count)) {
      Job* job = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &job);
      finish(*job, message->data.result);
    }
    for (const auto& transfer : to_wake_) transfer->changed.notify_all();
    to_wake_.clear();
  }

  void finish(Job& job, CURLcode code) {
    const std::shared_ptr<Transfer> transfer = job.transfer;
    std::optional<Error> error;
    if (code == CURLE_OK) {
      transfer->has_head = true;
    } else {
      const bool timed_out = code == CURLE_OPERATION_TIMEDOUT && job.connected;
      std::string cause = timed_out         ? "operation timed out"
                          : *job.error_text ? job.error_text
                                            : curl_easy_strerror(code);
      const bool connect_failure =
          is_connect_failure(code) || (code == CURLE_OPERATION_TIMEDOUT && !job.connected);
      const auto kind = connect_failure ? Error::Kind::Connect : Error::Kind::Request;
      error = transfer->has_head ? Error::body(cause) : Error::sending(kind, transfer->request.url, cause);
    }
    remove(job);
    {
      const auto inbox = transfer->inbox.lock();
      inbox->error = std::move(error);
      inbox->ended = true;
    }
    transfer->changed.notify_all();
  }

  void remove(Job& job) {
    curl_multi_remove_handle(multi_, job.easy.get());
    if (job.easy && spare_easies_.size() < kMaxSpareHandles) spare_easies_.push_back(std::move(job.easy));
    jobs_.erase(job.transfer.get());
  }

  // Resetting a handle of an earlier request costs less than setting up a new one.
  Easy take_easy() {
    if (spare_easies_.empty()) return Easy(curl_easy_init());
    Easy easy = std::move(spare_easies_.back());
    spare_easies_.pop_back();
    curl_easy_reset(easy.get());
    return easy;
  }

  // curl moves its timer several times per transfer, and a cancelled wait costs a wake-up of another thread.
  // So a wait that ends too early stays and is renewed when it ends; only an earlier deadline replaces it.
  void set_timer(long milliseconds) {
    deadline_.reset();
    if (milliseconds < 0) return;
    if (milliseconds > 0) return arm(Clock::now() + std::chrono::milliseconds(milliseconds));
    if (std::exchange(run_soon_, true)) return;
    asio::post(strand_, [this] {
      run_soon_ = false;
      drive(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  void arm(Clock::time_point deadline) {
    deadline_ = deadline;
    if (timer_armed_ && timer_.expiry() <= deadline) return;
    timer_armed_ = true;
    timer_.expires_at(deadline);
    timer_.async_wait([this](error_code error) {
      if (error) return;  // Replaced by an earlier wait, which is armed.
      timer_armed_ = false;
      if (!deadline_) return;
      if (*deadline_ > Clock::now()) return arm(*deadline_);
      deadline_.reset();
      drive(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  void watch(curl_socket_t descriptor, int what) {
    if (what == CURL_POLL_REMOVE) {
      if (const auto entry = sockets_.extract(descriptor)) {
        entry.mapped()->wanted = 0;
        entry.mapped()->descriptor.release();
      }
      return;
    }
    std::shared_ptr<Socket>& socket = sockets_[descriptor];
    if (!socket) socket = std::make_shared<Socket>(Socket{{strand_, descriptor}});
    socket->wanted = what;
    wait_for(socket, CURL_POLL_IN);
    wait_for(socket, CURL_POLL_OUT);
  }

  void wait_for(const std::shared_ptr<Socket>& socket, int direction) {
    if (!(socket->wanted & direction) || (socket->waiting & direction)) return;
    socket->waiting |= direction;
    const bool reading = direction == CURL_POLL_IN;
    using Descriptor = asio::posix::stream_descriptor;
    socket->descriptor.async_wait(reading ? Descriptor::wait_read : Descriptor::wait_write,
                                  [this, socket, direction, reading](error_code error) {
                                    socket->waiting &= ~direction;
                                    if (!(socket->wanted & direction)) return;
                                    drive(socket->descriptor.native_handle(), error     ? CURL_CSELECT_ERR
                                                                              : reading ? CURL_CSELECT_IN
                                                                                        : CURL_CSELECT_OUT);
                                    wait_for(socket, direction);
                                  });
  }

  const EngineSettings settings_;
  const asio::strand<common::Executor> strand_;
  common::Guarded<std::vector<std::string>> spare_buffers_;

  // Used on the strand only.
  asio::steady_timer timer_;
  std::optional<Clock::time_point> deadline_;  // curl's, if it wants one.
  bool timer_armed_ = false;
  bool run_soon_ = false;
  CURLM* const multi_;
  std::unordered_map<const Transfer*, Job> jobs_;
  std::vector<Easy> spare_easies_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::vector<std::shared_ptr<Transfer>> to_wake_;
};

// curl's own sockets would be inherited by every program that we start.
curl_socket_t open_close_on_exec(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

void open_sockets_close_on_exec(void* easy) {
  curl_easy_setopt(static_cast<CURL*>(easy), CURLOPT_OPENSOCKETFUNCTION, open_close_on_exec);
}

std::expected<Engine*, std::string> Engine::create(EngineSettings settings) {
  // Only the first initialisation of curl in the process sets its allocator.
  const CURLcode code = curl_global_init_mem(CURL_GLOBAL_DEFAULT, ReceiveBuffers::allocate,
                                             ReceiveBuffers::release, std::realloc, ::strdup, std::calloc);
  if (code != CURLE_OK) return std::unexpected(curl_easy_strerror(code));
  CURLM* multi = curl_multi_init();
  if (!multi) return std::unexpected(curl_easy_strerror(CURLE_FAILED_INIT));
  return new CurlEngine(std::move(settings), multi);
}

}  // namespace remote::http
