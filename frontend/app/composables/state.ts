import { useSharedState } from "~/lib/state";
import type { AppState, DownloadStats, QueueState } from "~/lib/types";

export const useAppState = () => useSharedState<AppState | undefined>("state");

export const useQueueState = () =>
  useSharedState<QueueState>("queue", () => ({ queue: [], status: "Unknown" }));

export const useDownloadManagerStatus = () => useSharedState<string>("download-manager-status", () => "Unknown");

export const useDownloadStats = () => useSharedState<DownloadStats>("stats", () => ({ speed: 0, time: 0 }));

export const useDownloadHistory = () => useSharedState<number[]>("history", () => []);
