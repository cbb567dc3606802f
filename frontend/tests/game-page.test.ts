import { afterEach, beforeEach, describe, expect, it } from "vitest";
import GamePage from "~/pages/library/[id].vue";
import { useModalStack } from "~/composables/modal";
import { useDownloadManagerStatus, useQueueState } from "~/composables/state";
import { useState } from "#imports";
import { flush, installFakeBackend, type Handlers } from "./fake-backend";
import { mountPage } from "./mount-page";
import type { QueueEntry } from "~/lib/types";
import type {
  GameDownloadStatus,
  InstalledGameType,
  TransientGameStatus,
  VersionDownloadOption,
  VersionDownloadOptionRequiredContent,
} from "~/lib/commands";

const ID = "11111111-2222-3333-4444-555555555555";
const DEP = "99999999-2222-3333-4444-555555555555";

const installed = (type: InstalledGameType["type"], extra: Record<string, unknown> = {}): GameDownloadStatus => ({
  type: "Installed",
  install_type: { type },
  version_id: "v1",
  install_dir: "/games/star",
  update_available: false,
  ...extra,
});

const version = {
  gameId: ID,
  versionId: "v1",
  displayName: "1.0",
  versionPath: "v1",
  onlySetup: false,
  versionIndex: 0,
  delta: false,
  userConfiguration: { launchTemplate: "{}", overrideProtonPath: null, overrideHandler: null, enableUpdates: true },
  launches: [{ launchId: "l", name: "Play", command: "run", platform: "Linux" as const }],
  setups: [],
};

function game(id: string, name: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    type: "Game" as const,
    mName: name,
    mShortDescription: "A trip through the stars",
    mDescription: "Plain text",
    mIconObjectId: `icon-${id}`,
    mBannerObjectId: `banner-${id}`,
    mCoverObjectId: `cover-${id}`,
    mImageCarouselObjectIds: [],
    playtime: [],
    ...extra,
  };
}

const option = (versionId: string, required: VersionDownloadOptionRequiredContent[] = []): VersionDownloadOption => ({
  gameId: ID,
  versionId,
  displayName: versionId === "v2" ? "2.0" : null,
  versionPath: `${versionId}-path`,
  platform: "Linux",
  size: { installSize: 2048 * 1024, downloadSize: 0 },
  requiredContent: required,
});

function backend(stored: GameDownloadStatus | null, transient: TransientGameStatus | null = null, handlers: Handlers = {}, extra = {}) {
  return installFakeBackend({
    fetch_game: ({ gameId }) =>
      gameId === ID
        ? { game: game(ID, "Star Trip", extra), status: [stored, transient], version: stored ? version : null }
        : { game: game(String(gameId), "Runtime"), status: [{ type: "Remote" }, null], version: null },
    fetch_game_version_options: () => [option("v2", [{ gameId: DEP, versionId: "d1", name: "Runtime", iconObjectId: "i", shortDescription: "needed", size: { installSize: 1024, downloadSize: 0 } }]), option("v1")],
    fetch_download_dir_stats: () => ["/games", "/more"],
    download_game: () => null,
    get_launch_options: () => ["Play"],
    launch_game: () => ({ result: "Success" }),
    kill_game: () => null,
    get_process_handlers: () => [],
    ...handlers,
  });
}

async function mountGame() {
  return mountPage(GamePage, { path: `/library/${ID}`, routePattern: "/library/:id" });
}

const byText = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text);
const click = async (element: Element | undefined | null) => {
  expect(element).toBeTruthy();
  (element as HTMLElement).click();
  await flush();
};
const primary = () => document.querySelector("[data-testid=status-primary]") as HTMLElement;

beforeEach(() => {
  document.body.innerHTML = '<div id="library-spotlight"></div><div id="library-action-dock"></div>';
});
afterEach(() => {
  document.body.innerHTML = "";
});

describe("game page", () => {
  it("shows the banner facts, the inert description and the store link", async () => {
    backend(installed("Installed"), null, {}, {
      playtime: [{ seconds: 5400 }],
      mDescription: '<script>window.hacked = 1</script>\n\n[x](javascript:alert(1)) ![i](data:image/png;base64,AAAA)',
    });
    const { wrapper } = await mountGame();
    const banner = document.querySelector("#library-spotlight [data-testid=game-banner]")!;
    expect(banner.querySelector("h1")!.textContent).toBe("Star Trip");
    expect(banner.querySelector("img")!.getAttribute("src")).toBe(`object://localhost/banner-${ID}`);
    const facts = [...banner.querySelectorAll("[data-testid=game-facts] li")].map((li) => li.textContent?.trim());
    expect(facts).toEqual(["已安装", "最新版本", "游戏时长 1.5 小时"]);
    const description = document.querySelector("[data-testid=game-description]")!;
    expect(description.querySelector("script")).toBeNull();
    expect(description.textContent).toContain("<script>window.hacked = 1</script>");
    expect(description.querySelector("a")!.getAttribute("href")).toBe("");
    expect(description.querySelector("img")!.getAttribute("src")).toBe("");
    expect((window as { hacked?: number }).hacked).toBeUndefined();
    const store = [...document.querySelectorAll("#library-action-dock a")].find((a) => a.textContent?.includes("查看商店"));
    expect(store!.getAttribute("href")).toBe(`/store?gameId=${ID}`);
    expect(document.body.textContent).toContain("暂无游戏截图");
    wrapper.unmount();
  });

  it("installs a remote game through the dialog: Latest with updates, minus an excluded item", async () => {
    const fake = backend({ type: "Remote" });
    const { wrapper } = await mountGame();
    expect(document.querySelector("[data-status]")!.getAttribute("data-status")).toBe("Remote");
    expect(primary().textContent?.trim()).toBe("下载安装");
    expect(document.querySelector("[aria-label=游戏选项]")).toBeNull();
    await click(primary());
    const dialog = document.querySelector("[data-testid=install-dialog]")!;
    expect(dialog.querySelector("h2")!.textContent).toBe("安装《Star Trip》");
    expect(dialog.querySelector("[data-testid=version-button]")!.textContent?.trim()).toBe("Latest (2.0 on Linux, 2.0 MB)");
    expect(dialog.querySelector("[data-testid=install-dir-button]")!.textContent?.trim()).toBe("/games");
    expect(dialog.textContent).toContain("Install additional dependencies?");
    await click(byText("确认下载安装"));
    expect(fake.callsOf("download_game")).toEqual([
      { gameId: ID, versionId: "v2", installDir: 0, targetPlatform: "Linux", enableUpdates: true },
      { gameId: DEP, versionId: "d1", installDir: 0, targetPlatform: "Linux", enableUpdates: true },
    ]);
    expect(document.querySelector("[data-testid=install-dialog]")).toBeNull();

    await click(primary());
    await click([...document.querySelectorAll("[data-required] button")][0]);
    await click(byText("确认下载安装"));
    expect(fake.callsOf("download_game")).toHaveLength(3);
    wrapper.unmount();
  });

  it("keeps the dialog open with the error when a download fails, and browses for a folder", async () => {
    const dirs = ["/games"];
    const fake = backend({ type: "Remote" }, null, {
      download_game: () => {
        throw "Not enough free space";
      },
      fetch_download_dir_stats: () => [...dirs],
      "plugin:dialog|open": () => "/new",
      add_download_dir: ({ newDir }) => {
        dirs.push(String(newDir));
        return null;
      },
    });
    const { wrapper } = await mountGame();
    await click(primary());
    await click(byText("确认下载安装"));
    expect(document.querySelector("[data-testid=install-dialog] [role=alert]")!.textContent?.trim()).toBe("Not enough free space");
    expect(fake.callsOf("download_game")).toHaveLength(1);

    await click(byText("浏览文件夹…"));
    expect(fake.callsOf("plugin:dialog|open")).toEqual([{ options: { directory: true, title: "选择游戏安装目录" } }]);
    expect(fake.callsOf("add_download_dir")).toEqual([{ newDir: "/new", allowNonEmpty: false }]);
    expect(document.querySelector("[data-testid=install-dir-button]")!.textContent?.trim()).toBe("/new");
    await click(byText("浏览文件夹…"));
    expect(fake.callsOf("add_download_dir")).toHaveLength(1);
    wrapper.unmount();
  });

  it("keeps the spinner beside the error when the versions cannot be loaded", async () => {
    backend({ type: "Remote" }, null, {
      fetch_game_version_options: () => {
        throw "Request to server failed";
      },
    });
    const { wrapper } = await mountGame();
    await click(primary());
    const dialog = document.querySelector("[data-testid=install-dialog]")!;
    expect(dialog.querySelector("[role=status]")).not.toBeNull();
    expect(dialog.querySelector("[role=alert]")!.textContent?.trim()).toBe("Request to server failed");
    expect(byText("确认下载安装")!.hasAttribute("disabled")).toBe(true);
    wrapper.unmount();
  });

  it("opens the install dialog once when it arrives from the store", async () => {
    const fake = backend({ type: "Remote" });
    useState<string | null>("store-install").value = ID;
    const { wrapper } = await mountGame();
    expect(document.querySelector("[data-testid=install-dialog]")).not.toBeNull();
    expect(useState("store-install").value).toBeNull();
    expect(fake.callsOf("fetch_game_version_options")).toEqual([{ gameId: ID }]);
    wrapper.unmount();
  });

  it.each([
    ["one launch entry launches at once", ["Play"], [{ id: ID, index: 0 }], null],
    ["two entries open the chooser", ["Play", "Editor"], [], ["Play", "Editor"]],
    ["no entries open an empty chooser", [], [], []],
  ])("%s", async (_name, names, launches, chooser) => {
    const fake = backend(installed("Installed"), null, { get_launch_options: () => names });
    const { wrapper } = await mountGame();
    expect(primary().textContent?.trim()).toBe("开始游戏");
    await click(primary());
    expect(fake.callsOf("get_launch_options")).toEqual([{ id: ID }]);
    expect(fake.callsOf("launch_game")).toEqual(launches);
    const dialog = document.querySelector("[data-testid=launch-chooser]");
    if (chooser === null) {
      expect(dialog).toBeNull();
    } else {
      expect(dialog!.querySelector("h2")!.textContent).toBe("Launch Star Trip");
      const buttons = [...dialog!.querySelectorAll("button")].map((b) => b.textContent?.trim());
      expect(buttons).toEqual(chooser);
      if (chooser.length > 1) {
        await click(byText("Editor"));
        expect(fake.callsOf("launch_game")).toEqual([{ id: ID, index: 1 }]);
        expect(document.querySelector("[data-testid=launch-chooser]")).toBeNull();
      }
    }
    wrapper.unmount();
  });

  it("finishes a set-up with index 0 without asking for launch options", async () => {
    const fake = backend(installed("SetupRequired"));
    const { wrapper } = await mountGame();
    expect(primary().textContent?.trim()).toBe("完成安装");
    await click(primary());
    expect(fake.callsOf("get_launch_options")).toEqual([]);
    expect(fake.callsOf("launch_game")).toEqual([{ id: ID, index: 0 }]);
    wrapper.unmount();
  });

  it("offers the missing dependency of a launch and queues it pinned", async () => {
    const fake = backend(installed("Installed"), null, {
      launch_game: () => ({ result: "InstallRequired", data: [DEP, "d1"] }),
      fetch_game_version_options: ({ gameId }) => (gameId === DEP ? [{ ...option("d1"), gameId: DEP, displayName: "Runtime 1" }] : []),
    });
    const { wrapper } = await mountGame();
    await click(primary());
    const dialog = document.querySelector("[data-testid=dependency-dialog]")!;
    expect(dialog.querySelector("h2")!.textContent).toBe('Missing required dependency "Runtime"');
    expect(dialog.textContent).toContain('To launch this game, you need to have "Runtime" (Runtime 1) installed.');
    await click(byText("Install"));
    expect(fake.callsOf("download_game")).toEqual([
      { gameId: DEP, versionId: "d1", installDir: 0, targetPlatform: "Linux", enableUpdates: false },
    ]);
    expect(document.querySelector("[data-testid=dependency-dialog]")).toBeNull();
    wrapper.unmount();
  });

  it("refuses to queue a dependency whose version is not offered", async () => {
    const fake = backend(installed("Installed"), null, {
      launch_game: () => ({ result: "InstallRequired", data: [DEP, "gone"] }),
      fetch_game_version_options: () => [{ ...option("d1"), gameId: DEP }],
    });
    const { wrapper } = await mountGame();
    await click(primary());
    const dialog = document.querySelector("[data-testid=dependency-dialog]")!;
    expect(dialog.querySelector("[role=alert]")!.textContent).toContain('The required version of "Runtime" is not available');
    expect(byText("Install")!.hasAttribute("disabled")).toBe(true);
    await click(byText("Cancel"));
    expect(document.querySelector("[data-testid=dependency-dialog]")).toBeNull();
    expect(fake.callsOf("download_game")).toEqual([]);
    wrapper.unmount();
  });

  it("stops a running game and reports a failure in a modal", async () => {
    const fake = backend(installed("Installed"), { type: "Running" }, {
      kill_game: () => {
        throw "Game ID not running";
      },
    });
    const { wrapper } = await mountGame();
    expect(primary().textContent?.trim()).toBe("停止游戏");
    expect(document.querySelector("[aria-label=游戏选项]")).toBeNull();
    await click(primary());
    expect(fake.callsOf("kill_game")).toEqual([{ gameId: ID }]);
    expect(useModalStack().value.map((m) => m.data)).toEqual([
      { title: 'Couldn\'t stop "Star Trip"', description: 'Pellum failed to stop "Star Trip": Game ID not running', buttonText: "Close" },
    ]);
    wrapper.unmount();
  });

  it("follows the game's events and shows the head of the queue in the dock", async () => {
    const fake = backend({ type: "Remote" });
    const queue: QueueEntry = {
      meta: { id: ID, version: "v2", targetPlatform: "Linux", downloadType: "Game" },
      status: "Downloading",
      dl_progress: 1.2,
      dl_current: 0,
      dl_max: 0,
      disk_progress: 0,
      disk_current: 0,
      disk_max: 0,
    };
    useQueueState().value = { queue: [queue] };
    useDownloadManagerStatus().value = "Downloading";
    const { wrapper } = await mountGame();
    const panel = document.querySelector("[data-testid=download-panel]")!;
    expect(panel.querySelector("[data-testid=download-panel-line]")!.textContent).toBe("正在下载Star Trip");
    expect(panel.textContent).toContain("100%");
    await click(panel.querySelector("[aria-label=暂停下载队列]"));
    expect(fake.callsOf("pause_downloads")).toEqual([{}]);

    fake.emit(`update_game/${ID}`, { game_id: ID, status: [{ type: "Remote" }, { type: "Downloading", version_id: "v2" }], version: null });
    await flush();
    expect(primary().textContent?.trim()).toBe("正在下载");
    wrapper.unmount();
  });

  it("opens the folder from the menu and reports a failure in Chinese", async () => {
    const fake = backend(installed("Installed"), null, {
      open_fs: () => {
        throw "No such file or directory";
      },
    });
    const { wrapper } = await mountGame();
    await click(document.querySelector("[aria-label=游戏选项]"));
    const entries = [...document.querySelectorAll("[role=menuitem]")].map((m) => m.textContent?.trim());
    expect(entries).toEqual(["游戏设置", "选择版本", "打开安装目录", "卸载游戏"]);
    await click(byText("打开安装目录"));
    expect(fake.callsOf("open_fs")).toEqual([{ path: "/games/star" }]);
    expect(useModalStack().value[0]!.data.title).toBe("无法打开安装目录");
    wrapper.unmount();
  });

  it("shows two screenshots in the overview, all in the gallery, and steps through them in the viewer", async () => {
    backend({ type: "Remote" }, null, {}, { mImageCarouselObjectIds: ["s1", "s2", "s3"] });
    const { wrapper } = await mountGame();
    const shots = () => [...document.querySelectorAll("button[aria-label^='查看截图']")];
    expect(shots().map((b) => b.getAttribute("aria-label"))).toEqual(["查看截图 1", "查看截图 2"]);
    await click(byText("游戏截图"));
    expect(document.querySelector("[data-testid=game-description]")).toBeNull();
    expect(shots()).toHaveLength(3);
    await click(shots()[2]);
    const viewer = () => document.querySelector("[data-testid=screenshot-viewer]");
    const counter = () => document.querySelector("[data-testid=screenshot-counter]")!.textContent?.trim();
    expect(counter()).toBe("3 / 3");
    expect(viewer()!.querySelector("img")!.getAttribute("alt")).toBe("Star Trip screenshot 3");
    await click(viewer()!.querySelector("[aria-label=下一张截图]"));
    expect(counter()).toBe("1 / 3");
    await click(viewer()!.querySelector("[aria-label=上一张截图]"));
    expect(counter()).toBe("3 / 3");
    await click(viewer()!.querySelector("img"));
    expect(viewer()).not.toBeNull();
    await click(viewer()!.querySelector("[aria-label=关闭截图]"));
    expect(viewer()).toBeNull();
    wrapper.unmount();
  });
});
