import { listen } from "~/lib/bridge";
import { useDownloadManagerStatus, useDownloadStats, useQueueState } from "~/composables/state";

// Follows the download events for the window's life, once; the default layout and the pages that show
// downloads call it. Events before the first call are not replayed: the next one carries the full value.
export function subscribeDownloads(): void {
  const subscribed = useState("downloads-subscribed", () => false);
  if (subscribed.value) return;
  subscribed.value = true;
  const status = useDownloadManagerStatus();
  const queue = useQueueState();
  const stats = useDownloadStats();
  listen("update_download_manager_status", ({ payload }) => {
    status.value = payload;
  });
  listen("update_queue", ({ payload }) => {
    queue.value = payload;
  });
  listen("update_stats", ({ payload }) => {
    stats.value = payload;
  });
}
