import { listen } from "~/lib/bridge";
import { useDownloadManagerStatus, useDownloadStats, useQueueState } from "~/composables/state";
import type { DownloadStats, QueueState } from "~/lib/types";

// Follows the download events for the window's life, once; the default layout and the pages that show
// downloads call it. Events before the first call are not replayed: the next one carries the full value.
export function subscribeDownloads(): void {
  const subscribed = useState("downloads-subscribed", () => false);
  if (subscribed.value) return;
  subscribed.value = true;
  const status = useDownloadManagerStatus();
  const queue = useQueueState();
  const stats = useDownloadStats();
  listen<string>("update_download_manager_status", ({ payload }) => {
    status.value = payload;
  });
  listen<QueueState>("update_queue", ({ payload }) => {
    queue.value = payload;
  });
  listen<DownloadStats>("update_stats", ({ payload }) => {
    stats.value = payload;
  });
}
