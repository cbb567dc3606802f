import { afterEach, describe, expect, it, vi } from "vitest";
import SettingsShell from "~/pages/settings.vue";
import HomePage from "~/pages/settings/index.vue";
import DownloadsPage from "~/pages/settings/downloads.vue";
import AccountPage from "~/pages/settings/account.vue";
import DebugPage from "~/pages/settings/debug.vue";
import CompatPage from "~/pages/settings/compat.vue";
import { useAppState } from "~/composables/state";
import { flush, installFakeBackend, type Handlers } from "./fake-backend";
import { mountPage } from "./mount-page";
import type { UmuState } from "~/lib/commands";

const byText = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text);
const click = async (element: Element | undefined | null) => {
  expect(element).toBeTruthy();
  (element as HTMLElement).click();
  await flush();
};

function state(umuState: UmuState) {
  useAppState().value = { status: "SignedIn", user: null, umuState };
}

afterEach(() => {
  document.body.innerHTML = "";
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("settings shell", () => {
  const navLabels = () => [...document.querySelectorAll("nav[aria-label=Sidebar] a")].map((a) => a.textContent?.trim());

  it.each<[string, UmuState, string[]]>([
    ["DEBUG", "NotNeeded", ["Home", "Interface", "Downloads", "Account", "Debug Info"]],
    ["info", "NotInstalled", ["Home", "Interface", "Downloads", "Proton", "Account"]],
  ])("log level %s, umu %s", async (logLevel, umuState, labels) => {
    installFakeBackend({ fetch_system_data: () => ({ clientId: "c", baseUrl: "b", dataDir: "/d", logLevel }) });
    state(umuState);
    const { wrapper } = await mountPage(SettingsShell, { path: "/settings" });
    expect(navLabels()).toEqual(labels);
    expect(document.querySelector("[aria-current=page]")!.textContent?.trim()).toBe("Home");
    wrapper.unmount();
  });

  it("reveals Debug Info after one press of Shift and keeps it", async () => {
    installFakeBackend({ fetch_system_data: () => ({ logLevel: "info" }) });
    state("NotNeeded");
    const { wrapper } = await mountPage(SettingsShell, { path: "/settings/debug" });
    expect(navLabels()).not.toContain("Debug Info");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Shift" }));
    window.dispatchEvent(new KeyboardEvent("keyup", { key: "Shift" }));
    await flush();
    expect(navLabels()).toContain("Debug Info");
    expect(document.querySelector("[aria-current=page]")!.textContent?.trim()).toBe("Debug Info");
    wrapper.unmount();
  });
});

describe("settings pages", () => {
  it("flips start with system, and sets it back when that fails", async () => {
    let fail = false;
    const fake = installFakeBackend({
      get_autostart_enabled: () => false,
      toggle_autostart: () => {
        if (fail) throw "no autostart entry";
        return null;
      },
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { wrapper } = await mountPage(HomePage);
    const toggle = () => document.querySelector("[role=switch]") as HTMLElement;
    expect(toggle().getAttribute("aria-checked")).toBe("false");
    await click(toggle());
    expect(fake.callsOf("toggle_autostart")).toEqual([{ enabled: true }]);
    expect(toggle().getAttribute("aria-checked")).toBe("true");
    fail = true;
    await click(toggle());
    expect(fake.callsOf("toggle_autostart")).toEqual([{ enabled: true }, { enabled: false }]);
    expect(toggle().getAttribute("aria-checked")).toBe("true");
    expect(error).toHaveBeenCalledWith("Failed to toggle autostart:", "no autostart entry");
    wrapper.unmount();
  });

  function downloadsBackend(dirs: string[], handlers: Handlers = {}) {
    return installFakeBackend({
      fetch_settings: () => ({ autostart: false }),
      fetch_download_dir_stats: () => [...dirs],
      update_settings: () => null,
      add_download_dir: () => null,
      delete_download_dir: () => null,
      "plugin:dialog|open": () => "/mnt/games",
      ...handlers,
    });
  }

  it("keeps the last install directory and saves only a thread count in range", async () => {
    vi.useFakeTimers();
    const fake = downloadsBackend(["/games"]);
    const { wrapper } = await mountPage(DownloadsPage);
    const remove = document.querySelector("[data-testid=install-dirs] button") as HTMLButtonElement;
    expect(remove.textContent?.trim()).toBe("Open options");
    expect(remove.disabled).toBe(true);
    const field = document.querySelector("#max-threads") as HTMLInputElement;
    expect(field.value).toBe("4");
    const key = (k: string) => field.dispatchEvent(new KeyboardEvent("keydown", { key: k, cancelable: true }));
    expect(key("7")).toBe(true);
    expect(key("e")).toBe(false);
    const alert = () => document.querySelector("[role=alert]")?.textContent?.trim();
    for (const value of ["", "0", "33", "100000000000000000000"]) {
      field.value = value;
      field.dispatchEvent(new Event("input"));
      await click(byText("Save Changes"));
      expect(fake.callsOf("update_settings")).toEqual([]);
      expect(byText("Saved")).toBeFalsy();
      expect(alert()).toBe("Maximum Download Threads must be a whole number from 1 to 32");
    }
    field.value = "32";
    field.dispatchEvent(new Event("input"));
    await flush();
    expect(alert()).toBeUndefined();
    await click(byText("Save Changes"));
    expect(fake.callsOf("update_settings")).toEqual([{ newSettings: { maxDownloadThreads: 32, forceOffline: false } }]);
    expect(byText("Saved")).toBeTruthy();
    vi.advanceTimersByTime(2000);
    await flush();
    expect(byText("Save Changes")).toBeTruthy();
    wrapper.unmount();
  });

  it("adds a directory through the dialog and shows its refusal", async () => {
    const dirs = ["/games", "/more"];
    let refuse = true;
    const fake = downloadsBackend(dirs, {
      add_download_dir: ({ newDir }) => {
        if (refuse) throw "Selected directory cannot contain any existing files";
        dirs.push(String(newDir));
        return null;
      },
    });
    const { wrapper } = await mountPage(DownloadsPage);
    expect((document.querySelector("[data-testid=install-dirs] button") as HTMLButtonElement).disabled).toBe(false);
    await click(byText("Add new directory"));
    expect(byText("Add")!.hasAttribute("disabled")).toBe(true);
    await click(document.querySelector("[data-testid=choose-dir]"));
    expect(fake.callsOf("plugin:dialog|open")).toEqual([{ options: { directory: true } }]);
    expect(document.querySelector("[data-testid=choose-dir]")!.textContent?.trim()).toBe("/mnt/games");
    await click(byText("Add"));
    expect(document.querySelector("[data-testid=add-dir-dialog] [role=alert]")!.textContent?.trim()).toBe(
      "Selected directory cannot contain any existing files",
    );
    refuse = false;
    (document.querySelector("[data-testid=add-dir-dialog] input[type=checkbox]") as HTMLInputElement).click();
    await click(byText("Add"));
    expect(fake.callsOf("add_download_dir")).toEqual([
      { newDir: "/mnt/games", allowNonEmpty: false },
      { newDir: "/mnt/games", allowNonEmpty: true },
    ]);
    expect(document.querySelector("[data-testid=add-dir-dialog]")).toBeNull();
    expect([...document.querySelectorAll("[data-testid=install-dirs] li")].map((li) => li.textContent?.trim())).toEqual([
      "/gamesOpen options",
      "/moreOpen options",
      "/mnt/gamesOpen options",
    ]);
    await click(document.querySelectorAll("[data-testid=install-dirs] button")[1]);
    expect(fake.callsOf("delete_download_dir")).toEqual([{ index: 1 }]);
    wrapper.unmount();
  });

  it("shows a failed sign-out", async () => {
    installFakeBackend({
      sign_out: () => {
        throw "database locked";
      },
    });
    const { wrapper } = await mountPage(AccountPage);
    await click(byText("Sign out"));
    expect(document.querySelector("[role=alert]")!.textContent?.trim()).toBe("Failed to sign out: database locked");
    wrapper.unmount();
  });

  it("lists the debug facts and opens the log file", async () => {
    const fake = installFakeBackend({
      fetch_system_data: () => ({ clientId: null, baseUrl: "https://pellum.test/", dataDir: "/data/pellum", logLevel: "info" }),
      "plugin:os|platform": () => "linux",
      open_fs: () => null,
    });
    const { wrapper } = await mountPage(DebugPage);
    const fact = (label: string) => document.querySelector(`[data-fact="${label}"]`)!.textContent;
    expect([fact("Client ID"), fact("Platform"), fact("Server URL"), fact("Data Directory")]).toEqual([
      "Not signed in",
      "linux",
      "https://pellum.test/",
      "/data/pellum",
    ]);
    await click(byText("Open Log File"));
    await click(byText("Open Data Directory"));
    expect(fake.callsOf("open_fs")).toEqual([{ path: "/data/pellum/pellum.log" }, { path: "/data/pellum" }]);
    wrapper.unmount();
  });

  it("clears the default when its custom layer is deleted, and adds a layer", async () => {
    const fake = installFakeBackend({
      fetch_proton_paths: () => ({
        autodiscovered: [{ name: "Proton 9", path: "/steam/proton9" }],
        custom: [
          { name: "GE", path: "/custom/ge" },
          { name: "Other", path: "/custom/other" },
        ],
        default: "/custom/ge",
      }),
      remove_proton_layer: () => null,
      add_proton_layer: () => null,
      set_default: () => null,
      "plugin:dialog|open": () => "/custom/new",
    });
    state("Installed");
    const { wrapper } = await mountPage(CompatPage);
    expect(document.querySelector("[data-testid=umu-notice]")!.textContent).toContain("UMU Launcher installed");
    expect(document.querySelector("[data-testid=no-default-notice]")).toBeNull();
    await click(byText("Delete"));
    expect(fake.callsOf("remove_proton_layer")).toEqual([{ index: 0 }]);
    expect([...document.querySelectorAll("[data-testid=custom] tbody tr")].map((r) => r.textContent)).toHaveLength(1);
    expect(document.querySelector("[data-testid=no-default-notice]")).not.toBeNull();

    await click(document.querySelector("[data-testid=autodiscovered] [aria-label='Default Proton Layer']"));
    expect(fake.callsOf("set_default")).toEqual([{ path: "/steam/proton9" }]);
    expect(document.querySelector("[data-testid=no-default-notice]")).toBeNull();

    await click(byText("Add layer"));
    await click(byText("Select path"));
    expect(fake.callsOf("plugin:dialog|open")).toEqual([
      { options: { multiple: false, directory: true, canCreateDirectories: true } },
    ]);
    await click(byText("Add"));
    expect(fake.callsOf("add_proton_layer")).toEqual([{ path: "/custom/new" }]);
    expect(fake.callsOf("fetch_proton_paths")).toHaveLength(2);
    wrapper.unmount();
  });
});
