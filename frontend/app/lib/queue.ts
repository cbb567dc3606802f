// Download figures and the queue page's speed history.

import type { QueueEntry } from "./types";

const UNITS = ["K", "M", "G", "T", "P"] as const;

// Kilobytes to a short figure: one decimal, a blank and the unit. Callers add "B" or "B/s".
export function formatKilobytes(value: number): string {
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`;
}

// Seconds left as the queue shows it. Rounding first keeps "60秒" out of the minutes form.
export function formatTimeLeft(seconds: number): string {
  const total = Math.max(0, Math.round(seconds));
  if (total < 60) return `${total}秒`;
  const minutes = Math.floor(total / 60);
  if (minutes < 60) return `${minutes}分 ${total % 60}秒`;
  return `${Math.floor(minutes / 60)}小时 ${minutes % 60}分`;
}

export const QUEUE_STATUS_TEXT: Readonly<Record<string, string>> = {
  Queued: "等待下载",
  Downloading: "正在下载",
  Validating: "正在校验",
  Error: "下载失败",
};

export const HISTORY_LIMIT = 240;

export function isQueuePaused(managerStatus: string): boolean {
  return managerStatus === "Paused";
}

// The card's status text: the head entry reads "已暂停" while the queue is paused.
export function queueEntryStatusText(entry: QueueEntry, index: number, paused: boolean): string {
  if (paused && index === 0) return "已暂停";
  return QUEUE_STATUS_TEXT[entry.status] ?? entry.status;
}

// Appends a non-zero speed sample, keeping the newest HISTORY_LIMIT. Returns whether a sample was added.
export function pushSpeedSample(history: number[], speed: number): boolean {
  if (!speed) return false;
  history.push(speed);
  if (history.length > HISTORY_LIMIT) history.splice(0, history.length - HISTORY_LIMIT);
  return true;
}

// Decides whether the history restarts because the head of the queue changed.
export function checkQueueHead(
  headId: string | undefined,
  previous: string | undefined,
): { previous: string | undefined; reset: boolean } {
  if (headId === undefined) return { previous: undefined, reset: previous !== undefined };
  return { previous: headId, reset: headId !== previous };
}

// Bar heights as fractions of the chart, scaled to the largest sample.
export function historyBarHeights(history: readonly number[]): number[] {
  const top = Math.max(1, ...history);
  return history.map((sample) => sample / top);
}

export function entryProgress(entry: QueueEntry): number {
  return entry.dl_progress ?? 0;
}

export function entrySizeLine(entry: QueueEntry): string {
  return `${formatKilobytes(entry.dl_current / 1000)}B / ${formatKilobytes(entry.dl_max / 1000)}B`;
}

export function entryPercent(entry: QueueEntry): string {
  return `${Math.floor(entryProgress(entry) * 100)}%`;
}

// The disk line, shown only when the written size differs from the downloaded one.
export function entryDiskLine(entry: QueueEntry): string | null {
  if (!entry.disk_max || entry.disk_max === entry.dl_max) return null;
  return `写入磁盘 ${formatKilobytes(entry.disk_current / 1000)}B / ${formatKilobytes(entry.disk_max / 1000)}B`;
}
