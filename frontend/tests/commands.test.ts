import { afterEach, describe, expect, it } from "vitest";
import { invoke } from "~/lib/bridge";
import type { FetchLibraryResponse } from "~/lib/commands";
import { installFakeBackend, type FakeBackend } from "./fake-backend";

// Every call is typed from the command table (lib/commands.ts): the type check refuses a name, a key or a
// reply that the native side does not have. The refusals below are checked by `nuxt typecheck`, which also
// fails when one of them is no longer an error.
async function refusedCalls(): Promise<void> {
  // @ts-expect-error a command that the table does not have
  await invoke("fetch_games");
  // @ts-expect-error a key that kill_game does not read, and the one it does left out
  await invoke("kill_game", { id: "g" });
  // @ts-expect-error the key's value has another type
  await invoke("delete_download_dir", { index: "0" });
  // @ts-expect-error a command that reads keys needs them
  await invoke("open_fs");
  // @ts-expect-error the reply is a list of folders
  const folders: number[] = await invoke("fetch_download_dir_stats");
  // @ts-expect-error the platform is one that the native side knows
  await invoke("cancel_game", { meta: { id: "g", version: "v", targetPlatform: "Amiga", downloadType: "Game" } });
  void folders;
}

let backend: FakeBackend | undefined;
afterEach(() => backend?.uninstall());

describe("typed commands", () => {
  it("pass the keys as written and resolve with the reply", async () => {
    const library: FetchLibraryResponse = { library: [], collections: [], other: [], missing: [] };
    backend = installFakeBackend({ fetch_library: () => library, pause_downloads: () => null });
    await expect(invoke("fetch_library", { hardRefresh: true })).resolves.toEqual(library);
    await expect(invoke("pause_downloads")).resolves.toBeNull();
    expect(backend.calls).toEqual([
      { command: "fetch_library", args: { hardRefresh: true } },
      { command: "pause_downloads", args: {} },
    ]);
    expect(refusedCalls).toBeTypeOf("function");
  });
});
