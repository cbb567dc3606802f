#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include "common/channel.h"
#include "download_manager/downloadable.h"

namespace download_manager {

namespace signal {

// clang-format off
struct Go {};
struct Stop {};
struct Completed { DownloadableMetadata meta; };
struct Queue { DownloadAgent agent; };
struct Finish {};
struct Cancel { DownloadableMetadata meta; };
struct Error { DownloadableMetadata meta; ApplicationDownloadError error; };
struct UpdateUIQueue {};
struct UpdateUIStats { std::uint64_t speed, time; };  // Bytes per millisecond; seconds left.
// clang-format on

}  // namespace signal

using DownloadManagerSignal =
    std::variant<signal::Go, signal::Stop, signal::Completed, signal::Queue, signal::Finish, signal::Cancel,
                 signal::Error, signal::UpdateUIQueue, signal::UpdateUIStats>;

using SignalChannel = common::Channel<DownloadManagerSignal>;
using SignalSender = std::shared_ptr<SignalChannel>;

inline constexpr std::size_t kSignalCapacity = 1500;

// Waits for room in the channel. It is fatal when the manager has ended.
common::Async<> send_download_signal(SignalSender sender, DownloadManagerSignal signal);

[[noreturn]] void fail_to_send();

}  // namespace download_manager
