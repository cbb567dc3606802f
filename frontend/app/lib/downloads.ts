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
  // A subscription that fails leaves its value as it is: the console tells why.
  const failed = (event: string) => (error: unknown) => console.error("failed to follow", event, error);
  listen("update_download_manager_status", ({ payload }) => {
    status.value = payload;
  }).catch(failed("update_download_manager_status"));
  listen("update_queue", ({ payload }) => {
    queue.value = payload;
  }).catch(failed("update_queue"));
  listen("update_stats", ({ payload }) => {
    stats.value = payload;
  }).catch(failed("update_stats"));
}
