/*
 * Fetches one chunk of a game from a depot and spreads its decrypted bytes over the files they
 * belong to. The attempt builds the URL, sends the request and turns any status but 200 into an
 * error; the body then passes through one cipher and one checksum, piece by piece. Meanwhile it
 * reports arriving bytes to a StallWatch, whose expire() runs in a race against it and ends it
 * when the depot is silent or slow. Both sides share only the watch's atomics. A result of true
 * means that the checksum matched, false that the control flag stopped the work.
 */
#include "games/downloads/download_logic.h"

#include "common/digest.h"
#include "common/log.h"
#include "common/runtime.h"
#include "games/downloads/install_folder.h"
#include "remote/requests.h"

namespace games::downloads::download_logic {
namespace {

using common::Async;
using common::IoError;
using download_manager::ApplicationDownloadError;
using download_manager::Result;
using remote::RemoteAccessError;
using remote::http::Response;

constexpr common::Logger logger{"games::downloads::download_logic"};
// A depot that sends nothing for this long, or less than the floor rate over the window, has stalled; the
// attempt fails and is retried.
constexpr common::Duration kStallLimit = std::chrono::seconds(30);
constexpr common::Duration kFloorWindow = std::chrono::seconds(60);
constexpr std::uint64_t kFloorRate = 1024;  // Bytes a second.
// 1024 bytes a second over 60 seconds, so 61,440 bytes must arrive per window.
constexpr std::uint64_t kFloorBytes =
    kFloorRate * std::chrono::duration_cast<std::chrono::seconds>(kFloorWindow).count();

std::int64_t whole_seconds(common::Duration duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}
// A depot that asks to be left alone for longer gets no further attempt.
constexpr std::chrono::seconds kLongestHold = std::chrono::minutes(5);

// The path is content, game id, version, chunk id. The version is the key of the manifest that
// lists the chunk, which can differ from the version being installed.
remote::Result<remote::Url> chunk_url(const ChunkJob& job, const std::string& endpoint) {
  TRY(const remote::Url depot, remote::wrap<RemoteAccessError::ParsingError>(remote::Url::parse(endpoint)));
  return remote::join_segments(depot, {"content", job.game_id, job.version, job.chunk_id});
}

// A body that parses as the server's error format gives InvalidResponse; any other text is kept
// whole in UnparseableResponse. If the body can't be read, the transport error is returned
// instead.
Async<RemoteAccessError> read_refusal(Response& response) {
  logger.info("chunk request got status code: {}", remote::http::status_text(response.status()));
  const auto text = co_await response.text();
  if (!text) co_return RemoteAccessError::from_http_error(text.error());
  if (auto error = common::json::read<remote::PellumServerError>(*text)) {
    co_return RemoteAccessError::InvalidResponse{std::move(*error)};
  }
  co_return RemoteAccessError::UnparseableResponse{*text};
}

struct Target {
  common::File file;
  std::mutex& turn;
};

// Nothing for a piece that is only read past.
common::IoResult<std::optional<Target>> open_target(const ChunkJob& job, const FileEntry& piece) {
  TRY(std::string name, install_folder::confine(piece));
  if (!is_current(job.file_list, piece, job.version)) {
    // For "a/b/c.txt" this is "a/b/". Without a slash, rfind gives npos, and adding 1 wraps to 0,
    // which leaves an empty name.
    const std::string_view above = std::string_view(name).substr(0, name.rfind('/') + 1);
    TRY_VOID(job.folders.open(above));
    return std::nullopt;
  }
  TRY(common::File file, job.folders.open_piece(name, piece));
  std::mutex& turn = job.folders.write_turn(name);
  // The name is moved from here, so this has to follow its other uses. A file that failed to open
  // is not listed as written.
  job.written.lock()->insert(std::move(name));
  return Target{std::move(file), turn};
}

// The bytes are decrypted, hashed and written from the buffer in which they arrived.
Async<Result<bool>> receive_pieces(const ChunkJob& job, Response& response, StallWatch& watch) {
  common::Keystream cipher(job.key, job.chunk.iv);
  common::Digest checksum = common::Digest::sha256();
  // Declared outside the loop because one read can span pieces: what a piece leaves over is the
  // start of the next.
  std::span<char> arrived;

  for (const FileEntry& piece : job.chunk.files) {
    CO_TRY(const std::optional<Target> target, open_target(job, piece));
    for (std::uint64_t done = 0; done < piece.length;) {
      if (arrived.empty()) {
        const auto read = co_await response.read();
        if (!read) co_return std::unexpected(IoError::other(read.error().to_string()));
        if (read->empty()) co_return std::unexpected(IoError::other("unexpected end of file"));
        watch.saw_bytes(read->size());
        arrived = *read;
      }
      if (job.control_flag.is_stopped()) co_return false;

      // With 100 bytes arrived and 30 missing from the piece, 30 are taken and 70 stay in
      // `arrived`.
      const std::span<char> bytes =
          arrived.first(std::min<std::uint64_t>(arrived.size(), piece.length - done));
      arrived = arrived.subspan(bytes.size());
      job.download_progress.add(bytes.size());
      // Pieces without a target are decrypted and hashed too, since the keystream position and the
      // checksum cover the whole chunk. Skipping them would garble every later piece.
      cipher.apply(bytes);
      const std::string_view plain(bytes.data(), bytes.size());
      checksum.update(plain);
      if (target) {
        // Workers on other chunks may hold pieces of the same file. The lock spans only the write,
        // never a co_await.
        const std::lock_guard turn(target->turn);
        CO_TRY_VOID(target->file.write_at(piece.start + done, plain));
        job.disk_progress.add(plain.size());
      }
      done += plain.size();
    }
    if (job.control_flag.is_stopped()) {
      job.download_progress.set(0);
      co_return false;
    }
  }
  // By now the bytes are in the files, so a mismatch can only fail the attempt. A retry writes the
  // same ranges again.
  if (checksum.finish_hex() != job.chunk.checksum)
    co_return std::unexpected(ApplicationDownloadError::Checksum{});
  co_return true;
}

}  // namespace

// Each call moves the silence limit, but the rate window restarts only once its quota is met:
// 40,000 bytes leave it running, and 30,000 more reach 70,000 and reset the count to 0.
void StallWatch::saw_bytes(std::size_t count) {
  last_byte_ = common::clock().now();
  if ((arrived_ += count) < kFloorBytes) return;
  saw_bytes();
}

Async<> StallWatch::expire() const {
  for (;;) {
    // Recomputed after each sleep, because bytes may have moved it. With the window begun at 0 s
    // and the last byte at 10 s, it is 40 s; a byte at 35 s moves it to 60 s, where the window
    // ends.
    const common::Instant deadline = std::min(last_byte_.load() + kStallLimit, since_.load() + kFloorWindow);
    if (common::clock().now() >= deadline) co_return;
    co_await common::clock().sleep_until(deadline);
  }
}

ApplicationDownloadError StallWatch::stalled() const {
  if (common::clock().now() - last_byte_.load() >= kStallLimit)
    return IoError::other(fmt::format("the depot sent nothing for {} seconds", whole_seconds(kStallLimit)));
  return IoError::other(fmt::format("the depot sent only {} bytes in {} seconds", arrived_.load(),
                                    whole_seconds(kFloorWindow)));
}

// A wait of exactly five minutes is still honoured. A longer one only sets the flag and leaves the
// times alone.
void StallWatch::hold_off(std::chrono::seconds wait) {
  if (wait > kLongestHold) {
    held_too_long_ = true;
    return;
  }
  held_until_ = common::clock().now() + wait;
  // The watch counts from the end of the hold.
  arrived_ = 0;
  // These lie in the future, so expire() can't end the attempt before the hold is over plus the
  // stall limit.
  since_ = last_byte_ = held_until_.load();
}

Async<bool> StallWatch::wait_out_hold() {
  // Reading the flag clears it, so one refusal doesn't affect later chunks that use the same
  // watch.
  if (held_too_long_.exchange(false)) co_return false;
  co_await common::clock().sleep_until(held_until_.load());
  co_return true;
}

Async<Result<bool>> download_game_chunk(const ChunkJob& job, const std::string& endpoint, StallWatch& watch) {
  // An earlier attempt's bytes would otherwise be counted twice.
  job.download_progress.set(0);
  job.disk_progress.set(0);
  watch.saw_bytes();
  if (job.control_flag.is_stopped()) co_return false;

  const common::Instant start = common::clock().now();
  const auto url = chunk_url(job, endpoint);
  if (!url) co_return std::unexpected(ApplicationDownloadError::DownloadError{url.error()});
  auto requesting = remote::requests::make_authenticated_get(*url, remote::http::Request::Answer::Streamed);
  CO_TRY(Response response, co_await std::move(requesting));
  if (response.status() == 429) {
    if (const auto wait = remote::http::retry_after(response.headers())) watch.hold_off(*wait);
  }
  // Returning before the next saw_bytes() matters after a 429: that call would pull the watch's
  // times back from the end of the hold to now.
  if (response.status() != 200) co_return std::unexpected(co_await read_refusal(response));
  if (job.control_flag.is_stopped()) co_return false;
  watch.saw_bytes();

  logger.debug("took {}ms to start downloading", common::clock().milliseconds_since(start));
  co_return co_await receive_pieces(job, response, watch);
}

Async<Result<bool>> download_game_chunk(const ChunkJob& job, const std::string& endpoint) {
  StallWatch watch;
  std::optional<Result<bool>> outcome;
  co_await common::race(common::detail::store(download_game_chunk(job, endpoint, watch), outcome),
                        watch.expire(), common::blocking_pool());
  // The outcome is still empty only if the watch finished first; the attempt then has no error of
  // its own, and the watch supplies one.
  if (!outcome) co_return std::unexpected(watch.stalled());
  co_return std::move(*outcome);
}

}  // namespace games::downloads::download_logic
