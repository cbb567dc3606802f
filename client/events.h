#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/app_state.h"
#include "common/schema.h"
#include "database/models.h"
#include "framework/event.h"

// Every event that the application sends to the UI, one row each, with the payload it carries. Code emits
// through the table (`client::events::Table::emit<"update_queue">(app, payload)`); tools/ui_types writes the
// UI's typed listeners from the same rows. The payloads that exist only as events are declared here.
namespace client::events {

using common::schema::enumeration;
using common::schema::field;
using common::schema::record;
using database::DownloadableMetadata;
using database::GameVersion;
using framework::events::Event;
using framework::events::Pattern;

// Stored and transient status. While there is a transient one, the stored half is empty.
using GameStatus =
    std::pair<std::optional<database::GameDownloadStatus>, std::optional<database::TransientGameStatus>>;

struct GameUpdateEvent {
  std::string game_id;
  GameStatus status;
  std::optional<GameVersion> version;

  static constexpr auto describe() {
    using T = GameUpdateEvent;
    return record("GameUpdateEvent", field("game_id", &T::game_id), field("status", &T::status),
                  field("version", &T::version));
  }
};

// Where one queued download stands.
enum class DownloadStatus { Queued, Downloading, Validating, Error };
constexpr auto describe(DownloadStatus) {
  return enumeration("DownloadStatus", "Queued", "Downloading", "Validating", "Error");
}

enum class DownloadManagerStatus { Downloading, Paused, Empty, Error };
constexpr auto describe(DownloadManagerStatus) {
  return enumeration("DownloadManagerStatus", "Downloading", "Paused", "Empty", "Error");
}

// One entry of the queue. A progress is a fraction of 1, absent while its total is not known.
struct QueueUpdateEventQueueData {
  DownloadableMetadata meta;
  DownloadStatus status;
  std::optional<double> dl_progress;
  std::uint64_t dl_current;
  std::uint64_t dl_max;
  std::optional<double> disk_progress;
  std::uint64_t disk_current;
  std::uint64_t disk_max;

  static constexpr auto describe() {
    using T = QueueUpdateEventQueueData;
    return record("QueueUpdateEventQueueData", field("meta", &T::meta), field("status", &T::status),
                  field("dl_progress", &T::dl_progress), field("dl_current", &T::dl_current),
                  field("dl_max", &T::dl_max), field("disk_progress", &T::disk_progress),
                  field("disk_current", &T::disk_current), field("disk_max", &T::disk_max));
  }
};

struct QueueUpdateEvent {
  std::vector<QueueUpdateEventQueueData> queue;
  static constexpr auto describe() {
    return record("QueueUpdateEvent", field("queue", &QueueUpdateEvent::queue));
  }
};

struct DownloadStats {
  std::uint64_t speed;  // Bytes per millisecond.
  std::uint64_t time;   // Seconds left.
  static constexpr auto describe() {
    return record("DownloadStats", field("speed", &DownloadStats::speed),
                  field("time", &DownloadStats::time));
  }
};

using Table = framework::events::Table<
    // The new AppState, whole.
    Event<"update_state", app_state::AppState>,
    // The library's list changed; the UI asks for it again.
    Event<"update_library", std::nullptr_t>,
    // One game's status and installed version.
    Pattern<"update_game/", "<game id>", GameUpdateEvent>, Event<"update_queue", QueueUpdateEvent>,
    Event<"update_stats", DownloadStats>, Event<"update_download_manager_status", DownloadManagerStatus>,
    // Why a download failed, why an uninstall left the game's files.
    Event<"download_error", std::string>, Event<"uninstall_error", std::string>,
    // The id of a game that may not have started as it should.
    Event<"launch_external_error", std::string>,
    // The sign-in's device handshake: begun, ended, failed with this text; and a sign-out.
    Event<"auth/processing", std::nullptr_t>, Event<"auth/finished", std::nullptr_t>,
    Event<"auth/failed", std::string>, Event<"auth/signedout", std::nullptr_t>>;

}  // namespace client::events
