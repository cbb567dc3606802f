import type { DisplayedStatus } from "./statusButton";
import { QUEUE_STATUS_TEXT } from "./queue";
import type { QueueEntry } from "./types";

// Facts and labels of the game page's banner, update button and download panel.

export interface BannerFacts {
  installed: boolean;
  version: string | null;
  playtime: string | null;
}

export function playtimeHours(seconds: number): string {
  return (seconds / 3600).toFixed(1);
}

export function bannerFacts(
  status: DisplayedStatus,
  enableUpdates: boolean | undefined,
  playtime: readonly { seconds: number }[] | undefined,
): BannerFacts {
  const installType = status.type === "Installed" ? status.install_type?.type : undefined;
  let version: string | null = null;
  if (installType !== undefined && installType !== "PartiallyInstalled") {
    if (status.update_available) version = "有可用更新";
    else if (enableUpdates) version = "最新版本";
    else version = "已锁定版本";
  }
  const first = playtime?.[0];
  return {
    installed: installType === "Installed",
    version,
    playtime: first ? `游戏时长 ${playtimeHours(first.seconds)} 小时` : null,
  };
}

export interface UpdateButton {
  enabled: boolean;
  tooltip: string;
}

export function updateButton(status: DisplayedStatus): UpdateButton | null {
  if (status.type !== "Installed") return null;
  if (!status.update_available && status.install_type?.type !== "Installed") return null;
  return status.update_available
    ? { enabled: true, tooltip: "安装可用更新" }
    : { enabled: false, tooltip: "当前没有可用更新" };
}

export interface DownloadPanel {
  line: string;
  percent: number | null;
  pause: { label: string; paused: boolean } | null;
}

export function downloadPanel(head: QueueEntry | undefined, managerStatus: string): DownloadPanel {
  const paused = managerStatus === "Paused";
  if (!head) return { line: "暂无下载任务", percent: null, pause: null };
  const progress = head.dl_progress;
  const percent =
    typeof progress === "number" && Number.isFinite(progress)
      ? Math.round(Math.min(Math.max(progress, 0), 1) * 100)
      : null;
  const showPause = paused || managerStatus === "Downloading" || head.status === "Downloading";
  return {
    line: paused ? "已暂停" : (QUEUE_STATUS_TEXT[head.status] ?? "下载任务"),
    percent,
    pause: showPause ? { label: paused ? "继续下载队列" : "暂停下载队列", paused } : null,
  };
}

export function nextImage(index: number, count: number): number {
  return (index + 1) % count;
}

export function previousImage(index: number, count: number): number {
  return (index - 1 + count) % count;
}
