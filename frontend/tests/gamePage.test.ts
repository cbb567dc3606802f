import { describe, expect, it } from "vitest";
import { bannerFacts, downloadPanel, nextImage, previousImage, updateButton } from "../app/lib/gamePage";
import type { DisplayedStatus } from "../app/lib/statusButton";
import type { QueueEntry } from "../app/lib/types";

const installed = (type: string, update = false): DisplayedStatus => ({
  type: "Installed",
  install_type: { type },
  version_id: "v",
  install_dir: "/g",
  update_available: update,
});

describe("banner facts", () => {
  it.each<[string, DisplayedStatus, boolean | undefined, boolean, string | null]>([
    ["installed with an update", installed("Installed", true), true, true, "有可用更新"],
    ["installed following updates", installed("Installed"), true, true, "最新版本"],
    ["installed and pinned", installed("Installed"), false, true, "已锁定版本"],
    ["set-up required", installed("SetupRequired"), true, false, "最新版本"],
    ["partially installed", installed("PartiallyInstalled", true), true, false, null],
    ["remote", { type: "Remote" }, undefined, false, null],
    ["running", { type: "Running" }, true, false, null],
  ])("%s", (_name, status, enableUpdates, isInstalled, version) => {
    const facts = bannerFacts(status, enableUpdates, []);
    expect(facts.installed).toBe(isInstalled);
    expect(facts.version).toBe(version);
    expect(facts.playtime).toBeNull();
  });

  it("shows the first play-time record in hours with one decimal", () => {
    expect(bannerFacts({ type: "Remote" }, false, [{ seconds: 5400 }, { seconds: 99 }]).playtime).toBe(
      "游戏时长 1.5 小时",
    );
    expect(bannerFacts({ type: "Remote" }, false, [{ seconds: 0 }]).playtime).toBe("游戏时长 0.0 小时");
  });
});

describe("update button", () => {
  it.each<[string, DisplayedStatus, ReturnType<typeof updateButton>]>([
    ["update available", installed("Installed", true), { enabled: true, tooltip: "安装可用更新" }],
    ["up to date", installed("Installed"), { enabled: false, tooltip: "当前没有可用更新" }],
    ["set-up required with an update", installed("SetupRequired", true), { enabled: true, tooltip: "安装可用更新" }],
    ["set-up required", installed("SetupRequired"), null],
    ["remote", { type: "Remote" }, null],
  ])("%s", (_name, status, button) => {
    expect(updateButton(status)).toEqual(button);
  });
});

describe("download panel", () => {
  const head = (status: string, dl_progress?: number) => ({ meta: { id: "g" }, status, dl_progress }) as QueueEntry;

  it.each<[string, QueueEntry | undefined, string, string, number | null, string | null]>([
    ["empty", undefined, "Empty", "暂无下载任务", null, null],
    ["empty and paused", undefined, "Paused", "暂无下载任务", null, null],
    ["downloading", head("Downloading", 0.424), "Downloading", "正在下载", 42, "暂停下载队列"],
    ["paused", head("Downloading", 0.5), "Paused", "已暂停", 50, "继续下载队列"],
    ["past the end", head("Validating", 1.2), "Downloading", "正在校验", 100, "暂停下载队列"],
    ["without progress", head("Queued"), "Empty", "等待下载", null, null],
    ["failed", head("Error", Number.NaN), "Error", "下载失败", null, null],
    ["an unknown status", head("Odd", -3), "Empty", "下载任务", 0, null],
  ])("%s", (_name, entry, manager, line, percent, pauseLabel) => {
    const panel = downloadPanel(entry, manager);
    expect(panel.line).toBe(line);
    expect(panel.percent).toBe(percent);
    expect(panel.pause?.label ?? null).toBe(pauseLabel);
  });
});

describe("screenshot viewer", () => {
  it("wraps around both ways", () => {
    expect(nextImage(2, 3)).toBe(0);
    expect(previousImage(0, 3)).toBe(2);
    expect(nextImage(0, 3)).toBe(1);
  });
});
