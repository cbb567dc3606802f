import { beforeEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h } from "vue";
import { RouterView } from "vue-router";
import StoreFrameHost from "~/components/StoreFrameHost.vue";
import StorePage from "~/pages/store.vue";
import { useModalStack } from "~/composables/modal";
import { useState } from "#imports";
import { flush, installFakeBackend, type CommandHandler } from "./fake-backend";
import { mountAt, testRouter } from "./helpers";

const ID = "0B6F3C7E-1D2A-4F5B-8C9D-0123456789AB";

function backend(library: CommandHandler<"fetch_library"> = () => ({ library: [], collections: [], other: [], missing: [] })) {
  return installFakeBackend({
    fetch_game_status: ({ id }) => (id === ID ? [{ type: "Remote" }, { type: "Downloading", version_id: "v" }] : [null, null]),
    fetch_library: library,
  });
}

// The store page among the other routes, in the layout's part that holds the frame.
const InLayout = defineComponent({ render: () => h(StoreFrameHost, null, { default: () => h(RouterView) }) });

async function mountStore(path = "/store") {
  const mounted = await mountAt(InLayout, path, { router: testRouter({ "/store": StorePage }) });
  const frame = mounted.wrapper.find("iframe").element as HTMLIFrameElement;
  // The test DOM loads no frame documents: the frame's window is a stand-in that records replies.
  const post = vi.fn();
  const frameWindow = { postMessage: post };
  Object.defineProperty(frame, "contentWindow", { value: frameWindow });
  const send = async (data: unknown, origin = "server://localhost", source: unknown = frameWindow) => {
    window.dispatchEvent(new MessageEvent("message", { data, origin, source: source as Window }));
    await flush();
  };
  return { ...mounted, frame, post, send };
}

// The test DOM refuses to load frame documents and says so on the console.
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  return () => vi.restoreAllMocks();
});

describe("store page", () => {
  it("loads the store, or the game's page of it", async () => {
    backend();
    const plain = await mountStore();
    expect(plain.frame.getAttribute("src")).toBe("server://localhost/store");
    expect(plain.frame.getAttribute("title")).toBe("托凡app游戏商店");
    plain.wrapper.unmount();
    const game = await mountStore(`/store?gameId=${ID}`);
    expect(game.frame.getAttribute("src")).toBe(`server://localhost/store/${ID}`);
    game.wrapper.unmount();
  });

  it("keeps one frame: hidden while away, moved only when its address changes", async () => {
    const fake = backend();
    const { wrapper, router, frame, post, send } = await mountStore();
    const visible = () => wrapper.find("iframe").isVisible();
    expect(visible()).toBe(true);
    await router.push("/library");
    await flush();
    expect(wrapper.findAll("iframe").map((f) => f.element)).toEqual([frame]);
    expect(visible()).toBe(false);
    // Away from the store, its frame is not heard.
    await send({ type: "tolvane-store-status", id: ID });
    expect(fake.callsOf("fetch_game_status")).toEqual([]);

    await router.push("/store");
    await flush();
    expect(wrapper.findAll("iframe").map((f) => f.element)).toEqual([frame]);
    expect(visible()).toBe(true);
    expect(frame.getAttribute("src")).toBe("server://localhost/store");
    await send({ type: "tolvane-store-status", id: ID });
    expect(post).toHaveBeenCalledTimes(1);

    await router.push(`/store?gameId=${ID}`);
    await flush();
    expect(wrapper.findAll("iframe").map((f) => f.element)).toEqual([frame]);
    expect(frame.getAttribute("src")).toBe(`server://localhost/store/${ID}`);
    wrapper.unmount();
  });

  it("answers status questions of its own frame only", async () => {
    const fake = backend();
    const { wrapper, post, send } = await mountStore();
    await send({ type: "tolvane-store-status", id: ID });
    expect(post).toHaveBeenLastCalledWith({ type: "tolvane-store-status-result", id: ID, remote: false }, "server://localhost");
    const other = "00000000-0000-0000-0000-000000000000";
    await send({ type: "tolvane-store-status", id: other }, "null");
    expect(post).toHaveBeenLastCalledWith({ type: "tolvane-store-status-result", id: other, remote: true }, "*");
    expect(post).toHaveBeenCalledTimes(2);

    await send({ type: "tolvane-store-status", id: ID }, "server://localhost", window);
    await send({ type: "tolvane-store-status", id: ID }, "app://localhost");
    await send({ type: "tolvane-store-status", id: ID.slice(1) });
    await send({ type: "tolvane-store-status", id: `${ID.slice(1)}z` });
    await send({ type: "tolvane-store-other", id: ID });
    expect(post).toHaveBeenCalledTimes(2);
    expect(fake.callsOf("fetch_game_status")).toHaveLength(2);
    wrapper.unmount();
  });

  it("refreshes the library and opens the game with its install dialog", async () => {
    const fake = backend();
    const { wrapper, router, send } = await mountStore();
    await send({ type: "tolvane-store-open", id: ID });
    expect(fake.callsOf("fetch_library")).toEqual([{ hardRefresh: true }]);
    expect(useState("store-install").value).toBe(ID);
    expect(router.currentRoute.value.fullPath).toBe(`/library/${ID}`);
    wrapper.unmount();
  });

  it("stays on the store with a notice when the library cannot be refreshed", async () => {
    backend(() => {
      throw "Request to server failed";
    });
    const { wrapper, router, send } = await mountStore();
    await send({ type: "tolvane-store-open", id: ID });
    expect(useModalStack().value.map((m) => m.data)).toEqual([
      { title: "无法刷新游戏库", description: "请检查连接后重试。", buttonText: "关闭" },
    ]);
    expect(router.currentRoute.value.fullPath).toBe("/store");
    expect(useState("store-install", () => null).value).toBeNull();
    wrapper.unmount();
  });
});
