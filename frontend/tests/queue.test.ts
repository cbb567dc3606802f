import { describe, expect, it } from "vitest";
import {
  checkQueueHead,
  entryDiskLine,
  entryPercent,
  entrySizeLine,
  formatKilobytes,
  formatTimeLeft,
  historyBarHeights,
  pushSpeedSample,
  queueEntryStatusText,
} from "../app/lib/queue";
import type { DownloadStatus, QueueEntry } from "../app/lib/types";

describe("formatKilobytes", () => {
  it.each([
    [0, "0.0 K"],
    [1500, "1.5 M"],
    [999.96, "1000.0 K"],
    [2500000, "2.5 G"],
    [12.34, "12.3 K"],
    [1e12, "1.0 P"],
    [5e15, "5000.0 P"],
  ])("%s -> %s", (value, text) => {
    expect(formatKilobytes(value)).toBe(text);
  });
});

describe("formatTimeLeft", () => {
  it.each([
    [59.4, "59秒"],
    [61, "1分 1秒"],
    [3725, "1小时 2分"],
    [119.6, "2分 0秒"],
    [59.6, "1分 0秒"],
    [3599.7, "1小时 0分"],
    [0.2, "0秒"],
  ])("%s -> %s", (seconds, text) => {
    expect(formatTimeLeft(seconds)).toBe(text);
  });
});

describe("speed history", () => {
  it("keeps the last 240 non-zero samples", () => {
    const history: number[] = [];
    for (let i = 1; i <= 241; i++) pushSpeedSample(history, i);
    expect(history).toHaveLength(240);
    expect(history[0]).toBe(2);
    expect(history.at(-1)).toBe(241);
    expect(pushSpeedSample(history, 0)).toBe(false);
    expect(history).toHaveLength(240);
    expect(history.at(-1)).toBe(241);
  });

  it.each([
    ["no head, nothing noted", undefined, undefined, undefined, false],
    ["no head, one noted", undefined, "a", undefined, true],
    ["first head", "a", undefined, "a", true],
    ["same head", "a", "a", "a", false],
    ["new head", "b", "a", "b", true],
  ])("head check: %s", (_name, head, previous, nextPrevious, reset) => {
    expect(checkQueueHead(head, previous)).toEqual({ previous: nextPrevious, reset });
  });

  it("scales bars to the largest sample, never dividing by less than 1", () => {
    expect(historyBarHeights([2, 4])).toEqual([0.5, 1]);
    expect(historyBarHeights([0.5])).toEqual([0.5]);
    expect(historyBarHeights([])).toEqual([]);
  });
});

describe("queue cards", () => {
  const entry = (status: DownloadStatus, extra: Partial<QueueEntry> = {}): QueueEntry => ({
    meta: { id: "g", version: "v", targetPlatform: "Linux", downloadType: "Game" },
    status,
    dl_progress: 0.256,
    dl_current: 1_500_000,
    dl_max: 3_000_000,
    disk_progress: 0,
    disk_current: 0,
    disk_max: 3_000_000,
    ...extra,
  });

  it("labels only the head entry as paused", () => {
    expect(queueEntryStatusText(entry("Downloading"), 0, true)).toBe("已暂停");
    expect(queueEntryStatusText(entry("Queued"), 1, true)).toBe("等待下载");
    expect(queueEntryStatusText(entry("Validating"), 0, false)).toBe("正在校验");
    expect(queueEntryStatusText(entry("Error"), 2, false)).toBe("下载失败");
    expect(queueEntryStatusText(entry("Strange" as DownloadStatus), 0, false)).toBe("Strange");
  });

  it("shows sizes, a floored percentage and the disk line only when it differs", () => {
    const e = entry("Downloading");
    expect(entrySizeLine(e)).toBe("1.5 MB / 3.0 MB");
    expect(entryPercent(e)).toBe("25%");
    expect(entryDiskLine(e)).toBeNull();
    expect(entryDiskLine(entry("Downloading", { disk_max: 0 }))).toBeNull();
    expect(entryDiskLine(entry("Downloading", { disk_current: 500_000, disk_max: 4_000_000 }))).toBe(
      "写入磁盘 500.0 KB / 4.0 MB",
    );
    expect(entryPercent(entry("Queued", { dl_progress: null }))).toBe("0%");
  });
});
