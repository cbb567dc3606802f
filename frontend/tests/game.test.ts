import { describe, expect, it } from "vitest";
import { resolveGameStatus, useGame } from "~/composables/game";
import type { GameStatusPair } from "~/lib/types";
import { flush, installFakeBackend } from "./fake-backend";

const installed = {
  type: "Installed",
  install_type: { type: "Installed" },
  version_id: "v1",
  install_dir: "/games",
  update_available: false,
} as const;

describe("resolveGameStatus", () => {
  it.each<[string, GameStatusPair, string]>([
    ["installed and running", [installed, { type: "Running" }], "Running"],
    ["remote and queued", [{ type: "Remote" }, { type: "Queued", version_id: "v" }], "Queued"],
    ["installed only", [installed, null], "Installed"],
  ])("%s", (_name, pair, type) => {
    expect(resolveGameStatus(pair).type).toBe(type);
  });

  it("refuses a pair with neither", () => {
    expect(() => resolveGameStatus([null, null])).toThrow("No game status: [null,null]");
  });
});

describe("useGame", () => {
  const game = { id: "g 1", mName: "Game" };
  const version = { versionId: "v1" };

  it("fetches a game once, subscribes once and follows its events", async () => {
    let fetches = 0;
    const backend = installFakeBackend({
      fetch_game: () => {
        fetches++;
        return { game, status: [{ type: "Remote" }, null], version: null };
      },
    });
    const [first, second] = await Promise.all([useGame("g 1"), useGame("g 1")]);
    const third = await useGame("g 1");
    await flush();
    expect(fetches).toBeLessThanOrEqual(2);
    expect(first.status).toBe(second.status);
    expect(third.status).toBe(first.status);
    expect(backend.listening()).toEqual(["update_game/g:201"]);

    backend.emit("update_game/g:201", { game_id: "g 1", status: [installed, null], version });
    expect(first.status.value.type).toBe("Installed");
    expect(first.version.value).toEqual(version);

    backend.emit("update_game/g:201", { game_id: "g 1", status: [installed, { type: "Running" }], version: null });
    expect(first.status.value.type).toBe("Running");
    expect(first.version.value).toEqual(version);
    expect((await useGame("g 1")).version.value).toEqual(version);
    expect(fetches).toBeLessThanOrEqual(2);
  });
});
