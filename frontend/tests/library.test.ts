import { describe, expect, it } from "vitest";
import { RouterView } from "vue-router";
import { useNuxtApp } from "#imports";
import LibraryShell from "~/pages/library.vue";
import LibrarySearch from "~/components/LibrarySearch.vue";
import { buildGroups, filterGroups, statusLine } from "~/lib/library";
import type { GameStatus, LibraryAnswer, StoredStatus } from "~/lib/types";
import { useModalStack } from "~/composables/modal";
import { flush, installFakeBackend } from "./fake-backend";
import { mountAt, testRouter } from "./helpers";

const game = (id: string, mName = id, extra = {}) => ({ id, mName, type: "Game", mIconObjectId: `icon-${id}`, mBannerObjectId: `banner-${id}`, ...extra });
const collection = (id: string, name: string, games: ReturnType<typeof game>[], isDefault = false) => ({
  id,
  name,
  isDefault,
  userId: "u",
  entries: games.map((g) => ({ collectionId: id, gameId: g.id, game: g })),
});
const installed = (install_type: string, update_available = false) =>
  ({ type: "Installed", install_type: { type: install_type }, version_id: "v", install_dir: "/g", update_available }) as StoredStatus;

describe("library groups", () => {
  it("lists the library, each collection, and tools and delisted games only when there are any", () => {
    const a = game("a");
    const answer = { library: [a], collections: [collection("c1", "Fav", [a])], other: [], missing: [] } as unknown as LibraryAnswer;
    expect(buildGroups(answer).map((g) => [g.id, g.name, g.isDefault, g.entries.length])).toEqual([
      ["library", "全部游戏", true, 1],
      ["c1", "Fav", false, 1],
    ]);
    const more = { ...answer, other: [game("t")], missing: [game("m")] } as unknown as LibraryAnswer;
    expect(buildGroups(more).map((g) => [g.id, g.name, g.isTools])).toEqual([
      ["library", "全部游戏", false],
      ["c1", "Fav", false],
      ["other", "工具与启动器", true],
      ["missing", "已下架", true],
    ]);
  });

  it("filters items case aside and drops groups left empty", () => {
    const groups = [
      { group: { id: "1" } as never, items: [{ label: "Half-Life" }, { label: "Portal" }] },
      { group: { id: "2" } as never, items: [{ label: "Doom" }] },
    ];
    expect(filterGroups(groups, "").length).toBe(2);
    expect(filterGroups(groups, "HALF")).toEqual([{ group: { id: "1" }, items: [{ label: "Half-Life" }] }]);
    expect(filterGroups(groups, "zzz")).toEqual([]);
  });
});

describe("status lines", () => {
  it.each<[string, GameStatus, string, string]>([
    ["update", installed("Installed", true), "amber", "更新可用"],
    ["installed", installed("Installed"), "green", "已安装"],
    ["partial", installed("PartiallyInstalled"), "grey", "下载未完成"],
    ["setup", installed("SetupRequired"), "yellow", "需要完成安装"],
    ["remote", { type: "Remote" }, "slate", "未安装"],
    ["queued", { type: "Queued", version_id: "v" }, "grey", "排队中"],
    ["downloading", { type: "Downloading", version_id: "v" }, "grey", "正在下载…"],
    ["validating", { type: "Validating", version_id: "v" }, "lightblue", "正在校验…"],
    ["updating", { type: "Updating", version_id: "v" }, "grey", "正在更新…"],
    ["uninstalling", { type: "Uninstalling" }, "white", "正在卸载…"],
    ["running", { type: "Running" }, "blue", "运行中"],
  ])("%s", (_name, status, colour, text) => {
    expect(statusLine(status)).toEqual({ colour, text });
  });

  it("refuses an unknown install type", () => {
    expect(() => statusLine(installed("Broken"))).toThrow('Non-exhaustive installed type, missing: "Broken"');
  });
});

function libraryBackend(answer: Partial<LibraryAnswer>, statuses: Record<string, StoredStatus> = {}) {
  const full = { library: [], collections: [], other: [], missing: [], ...answer };
  return installFakeBackend({
    fetch_library: () => full,
    fetch_game: ({ gameId }) => ({
      game: [...full.library, ...full.other, ...full.missing].find((g) => g.id === gameId) ?? { id: gameId },
      status: [statuses[gameId as string] ?? { type: "Remote" }, null],
      version: null,
    }),
  });
}

describe("library list", () => {
  it("lists a game once per group with one status fetch, and follows its events", async () => {
    const a = game("a", "Alpha");
    const backend = libraryBackend(
      { library: [a], collections: [collection("c1", "Fav", [a], true), collection("c2", "Empty", []), collection("c3", "More", [a], true)] } as never,
      { a: installed("Installed") },
    );
    const { wrapper } = await mountAt(LibrarySearch, "/library");
    expect(backend.callsOf("fetch_library")).toEqual([{ hardRefresh: true }]);
    expect(backend.callsOf("fetch_game")).toEqual([{ gameId: "a" }]);
    expect(wrapper.findAll("a[href='/library/a']")).toHaveLength(3);
    expect(wrapper.find("a[href='/library/a'] img").attributes("src")).toBe("object://localhost/icon-a");
    expect(wrapper.findAll("[data-testid=status-line]").map((line) => line.text())).toEqual(["已安装", "已安装", "已安装"]);
    expect(wrapper.findAll("section").map((s) => s.text().slice(0, 5))).toHaveLength(4);

    // A heading holds the name as the server sent it, and the open/closed indicator; no count.
    expect(wrapper.findAll("section > button").map((b) => b.text())).toEqual(["全部游戏", "Fav", "Empty", "More"]);
    await wrapper.findAll("section button").find((b) => b.text().includes("Empty"))!.trigger("click");
    expect(wrapper.text()).toContain("此分类暂无游戏");

    backend.emit("update_game/a", { game_id: "a", status: [installed("Installed"), { type: "Running" }], version: null });
    await flush();
    expect(wrapper.findAll("[data-testid=status-line]").map((line) => line.text())).toEqual(["运行中", "运行中", "运行中"]);
  });

  it("shows no group when the search matches nothing", async () => {
    libraryBackend({ library: [game("a", "Alpha")] } as never);
    const { wrapper } = await mountAt(LibrarySearch, "/library");
    await wrapper.find("input[type=search]").setValue("ALP");
    expect(wrapper.findAll("section")).toHaveLength(1);
    await wrapper.find("input[type=search]").setValue("zeta");
    expect(wrapper.findAll("section")).toHaveLength(0);
  });

  it("reports a failed fetch and keeps the list empty", async () => {
    installFakeBackend({
      fetch_library: () => {
        throw "Failed to connect";
      },
    });
    const { wrapper } = await mountAt(LibrarySearch, "/library");
    expect(useModalStack().value[0]!.data).toEqual({
      title: "Failed to fetch library",
      description: "Pellum encountered an error while fetching your library: Failed to connect",
    });
    expect(wrapper.findAll("section")).toHaveLength(0);
    expect(wrapper.find("[role=status]").exists()).toBe(false);
  });

  it("marks the selected game and returns to the library when the selection moved during a reload", async () => {
    const backend = libraryBackend({ library: [game("a"), game("b")] } as never);
    const router = testRouter();
    const { wrapper } = await mountAt(LibrarySearch, "/library/a", { router });
    expect(wrapper.find("a[aria-current=page]").attributes("href")).toBe("/library/a");

    const answerValue = backend.handlers.fetch_library!({});
    let answer!: (value: typeof answerValue) => void;
    backend.handlers.fetch_library = () => new Promise((resolve) => (answer = resolve));
    backend.emit("update_library", null);
    await flush();
    await router.push("/library/b");
    answer(answerValue);
    await flush();
    expect(router.currentRoute.value.path).toBe("/library");

    backend.handlers.fetch_library = () => answerValue;
    await router.push("/library/b");
    backend.emit("update_library", null);
    await flush();
    expect(router.currentRoute.value.path).toBe("/library/b");
  });
});

describe("links to a game's page", () => {
  // Ids are the server's: none of these may turn the link into another page.
  const ODD_IDS = ["a/b", "../settings", "..", "x?y#z", "50%", "sp ace"];

  it("encode the id as one path segment", async () => {
    libraryBackend({ library: ODD_IDS.map((id) => game(id)) } as never);
    const router = testRouter();
    const { wrapper } = await mountAt(LibrarySearch, "/library", { router });
    const links = wrapper.findAll("a");
    expect(links).toHaveLength(ODD_IDS.length);
    for (const [index, id] of ODD_IDS.entries()) {
      const target = router.resolve(links[index]!.attributes("href")!);
      expect([target.matched.at(-1)?.path, target.params.id]).toEqual(["/library/:id", id]);
      await links[index]!.trigger("click");
      await flush();
      expect(router.currentRoute.value.params.id).toBe(id);
      expect(wrapper.find("a[aria-current=page]").attributes("href")).toBe(links[index]!.attributes("href"));
    }
  });
});

describe("library shell", () => {
  it("shows a failing game page's error inside the shell, and ends the page's load", async () => {
    libraryBackend({ library: [game("a")] } as never);
    const hooks: string[] = [];
    const unhook = useNuxtApp().hook("page:loading:end", () => {
      hooks.push("page:loading:end");
    });
    // It fails while it loads, as a page whose data cannot be fetched does: Nuxt's nested page then never
    // finishes by itself.
    const Broken = {
      setup: async () => {
        await Promise.resolve();
        throw new Error("boom");
      },
      render: () => null,
    };
    const router = testRouter({ "/library": LibraryShell, "/library/:id": Broken });
    const shell = await mountAt(RouterView, "/library/a", { router });
    unhook();
    expect(shell.wrapper.find("[role=alert]").text()).toContain("无法加载游戏");
    expect(shell.wrapper.find("[role=alert]").text()).toContain("boom");
    expect(shell.wrapper.find("aside[aria-label=游戏列表]").exists()).toBe(true);
    // Without it the page-loading bar would stay.
    expect(hooks).toEqual(["page:loading:end"]);
  });
});
