import { afterEach, describe, expect, it } from "vitest";
import GameOptionsModal from "~/components/GameOptionsModal.vue";
import { useAppState } from "~/composables/state";
import { useGame } from "~/composables/game";
import { flush, installFakeBackend, type Handlers } from "./fake-backend";
import { mountPage } from "./mount-page";
import type { Platform, UmuState } from "~/lib/commands";

const ID = "11111111-2222-3333-4444-555555555555";

function backend(platform: Platform, handlers: Handlers = {}) {
  return installFakeBackend({
    fetch_game: () => ({
      game: { id: ID, mName: "Star Trip" },
      status: [{ type: "Installed", install_type: { type: "Installed" }, version_id: "v1", install_dir: "/g", update_available: false }, null],
      version: {
        gameId: ID,
        versionId: "v1",
        userConfiguration: { launchTemplate: "{}", overrideProtonPath: null, overrideHandler: null, enableUpdates: true },
        launches: [{ launchId: "l", name: "Play", command: "run", platform }],
        setups: [],
      },
    }),
    get_process_handlers: () => [
      { id: "direct", name: "Direct", description: "Runs the game itself" },
      { id: "shell", name: "Shell", description: "Runs it through the shell" },
    ],
    fetch_proton_paths: () => ({ autodiscovered: [{ name: "Proton 9", path: "/p9" }], custom: [], default: "/p9" }),
    update_game_configuration: () => null,
    ...handlers,
  });
}

const byText = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text);

afterEach(() => {
  document.body.innerHTML = "";
});

async function open(umuState: UmuState) {
  useAppState().value = { status: "SignedIn", user: null, umuState };
  const mounted = await mountPage(GameOptionsModal, { props: { gameId: ID, open: true } });
  return mounted;
}

describe("game options dialog", () => {
  it("saves the edited template, handler and update switch", async () => {
    const fake = backend("Linux");
    const { wrapper } = await open("NotNeeded");
    const field = document.querySelector("#launch-template") as HTMLInputElement;
    field.value = "env X=1 {}";
    field.dispatchEvent(new Event("input"));
    await flush();
    const listButton = [...document.querySelectorAll("[data-testid=options-dialog] button")].find((b) =>
      b.textContent?.includes("Automatic"),
    ) as HTMLElement;
    listButton.click();
    await flush();
    ([...document.querySelectorAll("[role=option]")].find((o) => o.textContent?.includes("Shell")) as HTMLElement).click();
    await flush();
    (byText("Updates") as HTMLElement).click();
    await flush();
    (document.querySelector("[role=switch]") as HTMLElement).click();
    await flush();
    (byText("Save") as HTMLElement).click();
    await flush();
    expect(fake.callsOf("update_game_configuration")).toEqual([
      {
        gameId: ID,
        options: { launchTemplate: "env X=1 {}", overrideProtonPath: null, overrideHandler: "shell", enableUpdates: false },
      },
    ]);
    expect(wrapper.findComponent(GameOptionsModal).emitted("close")).toHaveLength(1);
    wrapper.unmount();
  });

  it("leaves the stored configuration alone when cancelled, and shows a failed save", async () => {
    const fake = backend("Linux", {
      update_game_configuration: () => {
        throw "Could not locate any installed version";
      },
    });
    const { wrapper } = await open("NotNeeded");
    const field = document.querySelector("#launch-template") as HTMLInputElement;
    field.value = "";
    field.dispatchEvent(new Event("input"));
    await flush();
    (byText("Save") as HTMLElement).click();
    await flush();
    expect(document.querySelector("[data-testid=options-dialog] [role=alert]")!.textContent).toBe(
      "Could not locate any installed version",
    );
    (byText("Cancel") as HTMLElement).click();
    await flush();
    const { version } = await useGame(ID);
    expect(version.value!.userConfiguration.launchTemplate).toBe("{}");
    expect(fake.callsOf("update_game_configuration")).toHaveLength(1);
    wrapper.unmount();
  });

  it.each<[string, Platform, UmuState, boolean]>([
    ["a Windows game with umu", "Windows", "Installed", true],
    ["a Windows game where umu is not needed", "Windows", "NotNeeded", false],
    ["a Linux game", "Linux", "Installed", false],
  ])("Proton selector for %s: %s", async (_name, platform, umuState, shown) => {
    backend(platform);
    const { wrapper } = await open(umuState);
    expect(document.querySelector("[data-testid=proton-selector]") !== null).toBe(shown);
    wrapper.unmount();
  });

  it("hides the launch method when only one handler fits", async () => {
    backend("Linux", { get_process_handlers: () => [{ id: "direct", name: "Direct", description: "" }] });
    const { wrapper } = await open("NotNeeded");
    expect(document.querySelector("[data-testid=handler-selector]")).toBeNull();
    wrapper.unmount();
  });
});
