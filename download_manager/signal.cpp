/*
 * Sends a signal to the manager task; both arguments are taken by value, so they last through the
 * wait.
 */
#include "download_manager/signal.h"

#include "common/fatal.h"

namespace download_manager {

common::Async<> send_download_signal(SignalSender sender, DownloadManagerSignal signal) {
  const bool sent = co_await sender->send(std::move(signal));
  if (!sent) fail_to_send();
}

void fail_to_send() { common::fatal("Failed to send signal signal to the download manager"); }

}  // namespace download_manager
