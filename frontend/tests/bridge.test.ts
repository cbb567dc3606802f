import { afterEach, describe, expect, it, vi } from "vitest";
import { convertFileSrc, installLinkOpener, invoke, listen, pickFolder } from "~/lib/bridge";
import { useGame } from "~/composables/game";
import { subscribeDownloads } from "~/lib/downloads";
import { gameUpdateEventName } from "~/lib/events";
import { flush, installFakeBackend } from "./fake-backend";

afterEach(() => vi.restoreAllMocks());

describe("bridge over the fake backend", () => {
  it("answers commands from the table and rejects with the error text", async () => {
    const backend = installFakeBackend({
      fetch_settings: () => ({ autostart: false }),
      sign_out: () => {
        throw "not signed in";
      },
    });
    await expect(invoke("fetch_settings")).resolves.toEqual({ autostart: false });
    await expect(invoke("sign_out")).rejects.toBe("not signed in");
    // @ts-expect-error a name that no command has still reaches the host, which refuses it
    await expect(invoke("nothing")).rejects.toBe("Command nothing not found");
    expect(backend.callsOf("fetch_settings")).toEqual([{}]);
  });

  it("delivers events to listeners until they unlisten", async () => {
    const backend = installFakeBackend();
    const seen: unknown[] = [];
    const unlisten = await listen("update_queue", (message) => seen.push(message));
    backend.emit("update_queue", { queue: [] });
    backend.emit("update_stats", { speed: 1, time: 2 });
    await unlisten();
    backend.emit("update_queue", { queue: [] });
    expect(seen).toEqual([{ event: "update_queue", id: 1 + 1, payload: { queue: [] } }]);
    expect(backend.listening()).toEqual([]);
  });

  it("tells the console of an asynchronous listener's failure", async () => {
    const backend = installFakeBackend();
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    await listen("auth/finished", () => Promise.reject("no state"));
    backend.emit("auth/finished", null);
    await flush();
    expect(logged).toHaveBeenCalledWith("failed to handle event", "auth/finished", "no state");
  });

  it("turns object ids into URLs of the host's scheme and picks folders", async () => {
    installFakeBackend({ "plugin:dialog|open": () => "/games" });
    expect(convertFileSrc("a b/c", "object")).toBe("object://localhost/a%20b%2Fc");
    await expect(pickFolder()).resolves.toBe("/games");
  });
});

describe("subscriptions that the host refuses", () => {
  it("tell the console which one failed, for the downloads and for a game", async () => {
    const backend = installFakeBackend({ fetch_game: () => ({ game: { id: "r" }, status: [{ type: "Remote" }, null], version: null }) });
    backend.refused = new Set(["update_queue", "update_game/r"]);
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    subscribeDownloads();
    await useGame("r");
    await flush();
    expect(logged.mock.calls).toEqual([
      ["failed to follow", "update_queue", "refused"],
      ["failed to follow game", "r", "refused"],
    ]);
    expect(backend.listening()).toEqual(["update_download_manager_status", "update_stats"]);
  });
});

describe("game event names", () => {
  it.each([
    ["0f3a9c2e-1b4d-4e8f-9a7b-6c5d4e3f2a1b", "update_game/0f3a9c2e-1b4d-4e8f-9a7b-6c5d4e3f2a1b"],
    ["a_b/c", "update_game/a_b/c"],
    ["a b.c", "update_game/a:20b:2Ec"],
    ["游", "update_game/:E6:B8:B8"],
    ["a:b", "update_game/a:3Ab"],
    ["a:3Ab", "update_game/a:3A3Ab"],
    ["é", "update_game/:C3:A9"],
  ])("%s", (id, name) => {
    expect(gameUpdateEventName(id)).toBe(name);
  });
});

describe("outside links", () => {
  it.each([
    ["https://docs.test/a", ["https://docs.test/a"]],
    ["mailto:help@site.test", ["mailto:help@site.test"]],
    ["javascript:alert(1)", []],
    ["file:///etc/passwd", []],
  ])("a new-window link to %s", async (href, opened) => {
    const backend = installFakeBackend({ "plugin:opener|open_url": () => null });
    const page = document.implementation.createHTMLDocument();
    installLinkOpener(page);
    page.body.innerHTML = `<a target="_blank" href="${href}"><span>go</span></a><a href="/library">in</a>`;
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    page.querySelector("span")!.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(backend.callsOf("plugin:opener|open_url").map((args) => args.url)).toEqual(opened);
    const inside = new MouseEvent("click", { bubbles: true, cancelable: true });
    page.querySelector("a[href='/library']")!.dispatchEvent(inside);
    expect(inside.defaultPrevented).toBe(false);
  });
});
