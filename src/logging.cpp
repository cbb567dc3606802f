/*
 * Sets up the log and the crash report. configure_logging gives one file sink and one console sink
 * the same line format, with the level taken from the environment. Fatal errors reach panic_hook
 * through the crash hook, and uncaught exceptions through the terminate handler; panic_hook writes
 * a report and then prints it. The log and the reports open their files through open_private, and
 * a report that the data root refuses goes to a fallback folder.
 */
#include "src/logging.h"

#include <fcntl.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>

#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"
#include "database/db.h"

namespace pellum_app_lib::logging {
namespace {

using common::LogLevel;
using std::chrono::system_clock;

// The position of a word is the number that parse_level casts to LogLevel, so the order must
// follow that enumeration: "warn" at index 3 becomes the level with value 3.
constexpr std::array<std::string_view, 6> kLevelWords = {"trace", "debug", "info", "warn", "error", "off"};

// Everything above warn, critical included, is written as ERROR.
std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    default: return "ERROR";
  }
}

// The build names some sources by their path from the build folder.
std::string_view source_file(const char* path) {
  // A record without a source location has a null file name and gives an empty view. Otherwise
  // "../../src/lib.cpp" becomes "src/lib.cpp", still a view into the given text.
  std::string_view file = path ? path : "";
  while (file.starts_with("../")) file.remove_prefix(3);
  return file;
}

// "{d} | {l} | {f}:{L} - {m}{n}"; a colour sink colours the level.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& message, spdlog::memory_buf_t& out) override {
    const auto append = [&out](std::string_view text) { out.append(text.data(), text.data() + text.size()); };
    append(format_time(message.time));
    append(" | ");
    // The colour sink reads these offsets after formatting. They are measured because the time
    // varies in length: without a fraction it takes 25 characters, so INFO spans 28 to 32.
    message.color_range_start = out.size();
    append(level_name(message.level));
    message.color_range_end = out.size();
    append(" | ");
    append(source_file(message.source.filename));
    append(fmt::format(":{} - ", message.source.line));
    append({message.payload.data(), message.payload.size()});
    append("\n");
  }
  // The formatter has no state, so a new one is a full copy.
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// write may take only part of the bytes, so the loop goes on with the rest. An interrupted call is
// repeated; a result of 0 counts as failure, which keeps the loop from spinning.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Readable by the owner alone, also when the file was there before; never through a link.
int open_private(const std::filesystem::path& path, int flags) {
  // The mode given here applies only to a file that this call creates, hence the fchmod for one
  // that already existed. O_CLOEXEC keeps the descriptor out of the programs that the client
  // starts.
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Every line goes to the file as it is written.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes ownership of the descriptor, which the destructor closes.
  explicit FileSink(int fd) : fd_(fd) {}
  ~FileSink() override { ::close(fd_); }

 protected:
  // base_sink calls this with its mutex held, so lines from several threads do not mix. The result
  // of the write is dropped: a full disk costs log lines but does not disturb the caller.
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    write_all(fd_, {line.data(), line.size()});
  }
  void flush_() override {}

 private:
  const int fd_;
};

constinit std::atomic<bool> configured = false;

// Rethrowing is the way to learn the type of the escaped exception. Termination without one, such
// as destroying a joinable thread, goes straight to abort, which is needed because a terminate
// handler must not return.
void on_terminate() {
  if (const std::exception_ptr escaped = std::current_exception()) {
    try {
      std::rethrow_exception(escaped);
    } catch (const common::FatalError&) {
      // Reported where it was raised.
    } catch (const std::exception& error) {
      common::report_fatal(error.what());
    } catch (...) {
      common::report_fatal("an exception that is not a std::exception escaped");
    }
  }
  std::abort();
}

}  // namespace

const std::optional<std::string>& level_variable() {
  // Read once, on the first call, and copied, so later changes to the environment have no effect.
  static const std::optional<std::string> value = []() -> std::optional<std::string> {
    const char* text = std::getenv(kLevelVariable);
    if (!text || !common::is_utf8(text)) return std::nullopt;
    return text;
  }();
  return value;
}

// Only the letter case is forgiven: "WARN" matches, while an empty text or one with spaces around
// the word gives nothing.
std::optional<LogLevel> parse_level(std::string_view text) {
  const std::string lower = common::to_ascii_lower(text);
  for (std::size_t index = 0; index < kLevelWords.size(); ++index) {
    if (lower == kLevelWords[index]) return static_cast<LogLevel>(index);
  }
  return std::nullopt;
}

std::string format_time(system_clock::time_point when) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  // floor rounds down also before the epoch, so the rest is never negative: -0.5 s becomes -1 s
  // and 500,000,000 ns.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const long nanos = (since_epoch - seconds).count();
  const std::time_t whole = seconds.count();
  std::tm local{};
  localtime_r(&whole, &local);

  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900,
                                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // The shortest form that loses nothing is taken: 250,000,000 ns gives .250, 250,500,000 gives
  // .250500 and 1 gives .000000001.
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    text += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    text += fmt::format(".{:06}", nanos / 1'000);
  } else if (nanos != 0) {
    text += fmt::format(".{:09}", nanos);
  }
  const long offset = local.tm_gmtoff;
  // The sign is split off first, since division and remainder would both carry it. An offset of
  // -12600 s gives 210 minutes and so "-03:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  text += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

void configure_logging() {
  const std::filesystem::path path = *database::db::DATA_DIR / "./pellum.log";
  std::error_code failure;
  // An error here is not looked at, because opening the file then fails and is fatal.
  std::filesystem::create_directories(path.parent_path(), failure);
  const int fd = open_private(path, O_APPEND);
  if (fd < 0) common::fatal("Failed to setup logfile");
  const auto file = std::make_shared<FileSink>(fd);
  file->set_formatter(std::make_unique<LineFormatter>());

  const auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
  console->set_formatter(std::make_unique<LineFormatter>());

  // An unset variable means info, but one that is set to an unknown word ends the start.
  const std::optional<LogLevel> level = parse_level(level_variable().value_or("info"));
  if (!level) common::fatal("Invalid log level");

  // The exchange tests and sets in one step, and it precedes the sinks, so a second call cannot
  // add them twice and double every line.
  if (configured.exchange(true))
    common::fatal("Failed to initialise the logging framework: already initialised");
  common::set_log_level(*level);
  common::add_log_sink(file);
  common::add_log_sink(console);
}

std::string panic_information(const common::FatalError& error) {
  std::string text = fmt::format("panicked at {}:{}:{}", source_file(error.where.file_name()),
                                 error.where.line(), error.where.column());
  // An error without a message leaves out the last colon and the line end too.
  if (*error.what()) text.append(":\n").append(error.what());
  return text;
}

namespace {

bool write_report(const std::filesystem::path& path, std::string_view text) {
  const int fd = open_private(path, O_TRUNC);
  if (fd < 0) return false;
  const bool written = write_all(fd, text);
  // close stands first so that it runs even after a failed write. Its own result counts because
  // some file systems report a write error only then.
  return ::close(fd) == 0 && written;
}

// Where a report goes when the data root cannot take it, which may be just what failed.
std::vector<std::filesystem::path> other_report_folders() {
  std::vector<std::filesystem::path> folders;
  for (const char* variable : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
    const char* value = std::getenv(variable);
    // Unset, empty and relative values are passed over.
    if (value && *value == '/') folders.push_back(std::filesystem::path(value) / "pellum");
  }
  return folders;
}

}  // namespace

void write_crash_log(const std::string& information) {
  // The data root may itself be what failed: its fatal error comes back here.
  static thread_local bool writing = false;
  // The flag is per thread: a nested call returns at once, while a crash on another thread still
  // writes its own report. Done clears it on every way out.
  if (writing) return;
  writing = true;
  struct Done {
    ~Done() { writing = false; }
  } done;

  const std::uint64_t seconds = common::clock().unix_seconds();
  // Without a usable time no report is written, but panic_hook still prints the information.
  if (seconds == 0) return;
  const std::string name = fmt::format("crash-{}.log", seconds);
  const std::string text = "Pellum crashed with the following panic:\n" + information;
  try {
    // Reaching the data root can throw as well as fail to write; both lead on to the other
    // folders, where the first that takes the report ends the search.
    if (write_report(*database::db::DATA_DIR / name, text)) return;
  } catch (...) {
  }
  for (const std::filesystem::path& folder : other_report_folders()) {
    if (!common::make_private_folder(folder) || !write_report(folder / name, text)) continue;
    std::fprintf(stderr, "The data root could not take the crash report; it was written to %s\n",
                 (folder / name).c_str());
    return;
  }
}

void panic_hook(const common::FatalError& error) {
  const std::string information = panic_information(error);
  // The report comes before the print, since writing to a closed pipe can end the process. The
  // flush is needed because abort and _Exit do not empty stdio buffers.
  write_crash_log(information);
  std::fputs((information + '\n').c_str(), stdout);
  std::fflush(stdout);
}

void install_panic_hook() {
  common::set_crash_hook(panic_hook);
  std::set_terminate(on_terminate);
}

}  // namespace pellum_app_lib::logging
