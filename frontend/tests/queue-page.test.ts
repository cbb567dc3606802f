import { describe, expect, it } from "vitest";
import draggable from "vuedraggable";
import QueuePage from "~/pages/queue.vue";
import { useDownloadHistory, useDownloadManagerStatus, useQueueState } from "~/composables/state";
import { flush, installFakeBackend } from "./fake-backend";
import { mountPage } from "./mount-page";
import { testRouter } from "./helpers";
import type { DownloadStatus, QueueEntry } from "~/lib/types";

const entry = (id: string, status: DownloadStatus = "Queued", extra: Partial<QueueEntry> = {}): QueueEntry => ({
  meta: { id, version: "v1", targetPlatform: "Linux", downloadType: "Game" },
  status,
  dl_progress: 0.5,
  dl_current: 2_000_000,
  dl_max: 4_000_000,
  disk_progress: 0.5,
  disk_current: 2_000_000,
  disk_max: 4_000_000,
  ...extra,
});

function backend() {
  return installFakeBackend({
    fetch_game: ({ gameId }) => ({
      game: { id: gameId, mName: `Game ${gameId}`, mCoverObjectId: `cover-${gameId}` },
      status: [{ type: "Remote" }, { type: "Queued", version_id: "v1" }],
      version: null,
    }),
    pause_downloads: () => null,
    resume_downloads: () => {
      throw "Download manager is not running";
    },
    cancel_game: () => null,
    move_download_in_queue: () => null,
  });
}

describe("queue page", () => {
  it("shows each download with its game, status, sizes and the paused head", async () => {
    const fake = backend();
    useQueueState().value = {
      queue: [entry("a", "Downloading"), entry("b", "Queued", { disk_max: 5_000_000, disk_current: 1_000 })],
    };
    useDownloadManagerStatus().value = "Paused";
    const { wrapper } = await mountPage(QueuePage);
    const names = wrapper.findAll("[data-testid=queue-name]").map((n) => n.text());
    expect(names).toEqual(["Game a", "Game b"]);
    expect(wrapper.findAll("[data-testid=queue-status]").map((n) => n.text())).toEqual(["已暂停", "等待下载"]);
    expect(wrapper.find("[data-testid=queue-size]").text()).toBe("2.0 MB / 4.0 MB");
    expect(wrapper.findAll("[data-testid=queue-disk]").map((n) => n.text())).toEqual(["写入磁盘 1.0 KB / 5.0 MB"]);
    expect(wrapper.find("[data-testid=queue-speed]").text()).toBe("已暂停");
    expect(wrapper.find("img").attributes("src")).toBe("object://localhost/cover-a");
    expect(wrapper.find("a").attributes("href")).toBe("/library/a");
    expect(fake.callsOf("fetch_game")).toEqual([{ gameId: "a" }, { gameId: "b" }]);

    await wrapper.find("[data-testid=queue-toggle]").trigger("click");
    await flush();
    expect(fake.callsOf("resume_downloads")).toEqual([{}]);
    expect(wrapper.find("[role=alert]").text()).toBe("Download manager is not running");
    wrapper.unmount();
  });

  it("links a download to its game's page whatever the id holds", async () => {
    backend();
    useQueueState().value = { queue: [entry("../settings"), entry("a/b?c")] };
    const { wrapper } = await mountPage(QueuePage);
    const router = testRouter();
    const targets = wrapper.findAll("[data-testid=queue-name]").map((link) => router.resolve(link.attributes("href")!));
    expect(targets.map((target) => [target.matched.at(-1)?.path, target.params.id])).toEqual([
      ["/library/:id", "../settings"],
      ["/library/:id", "a/b?c"],
    ]);
    wrapper.unmount();
  });

  it("pauses, removes after confirmation and sends a drag's indices", async () => {
    const fake = backend();
    useQueueState().value = { queue: [entry("a", "Downloading"), entry("b")] };
    useDownloadManagerStatus().value = "Downloading";
    const { wrapper } = await mountPage(QueuePage);
    await wrapper.find("[data-testid=queue-toggle]").trigger("click");
    expect(fake.callsOf("pause_downloads")).toEqual([{}]);

    const removeButtons = () => wrapper.findAll("button").filter((b) => b.text() === "移除");
    await removeButtons()[1]!.trigger("click");
    expect(wrapper.text()).toContain("移除任务并清理本次新装文件？");
    await wrapper.findAll("button").find((b) => b.text() === "保留")!.trigger("click");
    expect(wrapper.text()).not.toContain("移除任务并清理本次新装文件？");
    await removeButtons()[1]!.trigger("click");
    await wrapper.findAll("button").find((b) => b.text() === "确认移除")!.trigger("click");
    await flush();
    expect(fake.callsOf("cancel_game")).toEqual([{ meta: entry("b").meta }]);

    wrapper.findComponent(draggable).vm.$emit("end", { oldIndex: 1, newIndex: 0 });
    await flush();
    expect(fake.callsOf("move_download_in_queue")).toEqual([{ oldIndex: 1, newIndex: 0 }]);
    wrapper.unmount();
  });

  it("charts the speed history and restarts it when the head changes", async () => {
    const fake = backend();
    useQueueState().value = { queue: [entry("a", "Downloading"), entry("b")] };
    useDownloadManagerStatus().value = "Downloading";
    const { wrapper } = await mountPage(QueuePage);
    fake.emit("update_stats", { speed: 1500, time: 61 });
    fake.emit("update_stats", { speed: 0, time: 61 });
    fake.emit("update_stats", { speed: 3000, time: 3725 });
    await flush();
    expect(useDownloadHistory().value).toEqual([1500, 3000]);
    expect(wrapper.findAll(".history-bar").map((b) => b.attributes("style"))).toEqual([
      "height: 50%;",
      "height: 100%;",
    ]);
    expect(wrapper.find("[data-testid=queue-speed]").text()).toBe("3.0 MB/s");
    expect(wrapper.find("[data-testid=queue-time-left]").text()).toBe("预计剩余 1小时 2分");

    fake.emit("update_queue", { queue: [entry("b", "Downloading")] });
    await flush();
    expect(useDownloadHistory().value).toEqual([]);
    expect(wrapper.find("[data-testid=queue-speed]").text()).toBe("0.0 KB/s");
    expect(wrapper.findAll("[data-testid=queue-name]").map((n) => n.text())).toEqual(["Game b"]);

    fake.emit("update_queue", { queue: [] });
    await flush();
    expect(wrapper.text()).toContain("暂无下载任务");
    expect(wrapper.find("[data-testid=queue-toggle]").exists()).toBe(false);
    wrapper.unmount();
  });
});
