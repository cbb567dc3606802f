import type { AppState, DownloadStats, QueueState } from "~/lib/types";

export const useAppState = () => useState<AppState | undefined>("state");

export const useQueueState = () =>
  useState<QueueState>("queue", () => ({ queue: [], status: "Unknown" }));

export const useDownloadManagerStatus = () => useState<string>("download-manager-status", () => "Unknown");

export const useDownloadStats = () => useState<DownloadStats>("stats", () => ({ speed: 0, time: 0 }));

export const useDownloadHistory = () => useState<number[]>("history", () => []);
