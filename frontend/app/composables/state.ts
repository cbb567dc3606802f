import type { AppState, DownloadManagerStatus, DownloadStats, QueueState } from "~/lib/types";

export const useAppState = () => useState<AppState | undefined>("state");

export const useQueueState = () =>
  useState<QueueState>("queue", () => ({ queue: [] }));

// "Unknown" until the first event.
export const useDownloadManagerStatus = () =>
  useState<DownloadManagerStatus | "Unknown">("download-manager-status", () => "Unknown");

export const useDownloadStats = () => useState<DownloadStats>("stats", () => ({ speed: 0, time: 0 }));

export const useDownloadHistory = () => useState<number[]>("history", () => []);
