import { afterEach, describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import ModalStack from "~/components/ModalStack.vue";
import { ENDED_MARK, firstRoute, startApp, startOnce } from "~/lib/startup";
import { useAppState } from "~/composables/state";
import { createModal, ModalType, useModalStack } from "~/composables/modal";
import { flush, installFakeBackend } from "./fake-backend";
import { testRouter } from "./helpers";
import type { AppState, AppStatus } from "~/lib/types";

const state = (status: AppStatus): AppState => ({ status, user: null, umuState: "NotNeeded" });

describe("the first route", () => {
  it.each<[AppStatus, string]>([
    ["NotConfigured", "/setup"],
    ["SignedOut", "/auth"],
    ["SignedInNeedsReauth", "/auth/signedout"],
    ["ServerUnavailable", "/error/serverunavailable"],
    ["SignedIn", "/library"],
    ["Offline", "/library"],
    ["ServerError", "/library"],
  ])("%s goes to %s", (status, route) => {
    expect(firstRoute(state(status))).toBe(route);
  });

  it("refuses a missing state", () => {
    expect(() => firstRoute(undefined)).toThrow("App state not valid");
  });
});

async function started(status: AppStatus = "SignedIn") {
  const backend = installFakeBackend({ fetch_state: () => JSON.stringify(state(status)) });
  const router = testRouter();
  await startApp(router);
  return { backend, router };
}

describe("start-up", () => {
  it("reads the state, routes by it and follows update_state", async () => {
    const { backend, router } = await started("NotConfigured");
    expect(router.currentRoute.value.path).toBe("/setup");
    expect(document.title).toBe("托凡app");
    backend.emit("update_state", state("SignedOut"));
    expect(useAppState().value?.status).toBe("SignedOut");
  });

  it("fails when the state cannot be read", async () => {
    installFakeBackend({ fetch_state: () => "{not json" });
    await expect(startApp(testRouter())).rejects.toThrow();
  });

  it("moves between the sign-in pages on the auth events", async () => {
    const { backend, router } = await started("SignedOut");
    backend.emit("auth/processing", null);
    await flush();
    expect(router.currentRoute.value.path).toBe("/auth/processing");

    backend.emit("auth/failed", "bad token & more");
    await flush();
    expect(router.currentRoute.value.fullPath).toBe("/auth/failed?error=bad%20token%20%26%20more");
    expect(router.currentRoute.value.query.error).toBe("bad token & more");

    backend.handlers.fetch_state = () => JSON.stringify(state("SignedIn"));
    backend.emit("auth/finished", null);
    await flush();
    expect(router.currentRoute.value.path).toBe("/library");
    expect(useAppState().value?.status).toBe("SignedIn");

    backend.handlers.fetch_state = () => JSON.stringify(state("SignedOut"));
    backend.emit("auth/signedout", null);
    await flush();
    expect(router.currentRoute.value.path).toBe("/auth");
    expect(useAppState().value?.status).toBe("SignedOut");
  });

  // A download's error, and why an uninstall left the game's files, verbatim inside quotes.
  it.each([
    ["download_error", 'disk "games" is full', "downloading"],
    ["uninstall_error", "cannot uninstall game ID g: the server cannot be reached", "uninstalling"],
  ] as const)("shows %s in a notification", async (event, payload, doing) => {
    const { backend } = await started();
    backend.emit(event, payload);
    const [modal] = useModalStack().value;
    expect(modal!.type).toBe(ModalType.Notification);
    expect(modal!.data).toEqual({
      title: `Pellum encountered an error while ${doing}`,
      description: `Pellum encountered an error while ${doing} your game: "${payload}"`,
      buttonText: "Close",
    });
  });

  it("offers the log folder after a failed launch", async () => {
    const { backend } = await started();
    backend.handlers.open_process_logs = () => null;
    backend.emit("launch_external_error", "game-1");
    const wrapper = mount(ModalStack);
    await flush();
    expect(wrapper.text()).toContain("Did something go wrong?");
    await wrapper.findAll("button").find((button) => button.text() === "Open")!.trigger("click");
    await flush();
    expect(backend.callsOf("open_process_logs")).toEqual([{ gameId: "game-1" }]);
    expect(useModalStack().value).toHaveLength(0);
  });
});

describe("start-up once per window load", () => {
  it("is not repeated when the root is set up again, as leaving the error page does", async () => {
    const backend = installFakeBackend({ fetch_state: () => JSON.stringify(state("SignedIn")) });
    const router = testRouter();
    await startOnce(router);
    await router.push("/store");
    // A root set up again has nothing to wait for: it shows at once, where the user went.
    expect(startOnce(router)).toBeUndefined();
    await flush();
    expect(router.currentRoute.value.path).toBe("/store");
    expect(backend.callsOf("fetch_state")).toHaveLength(1);
    const listened = backend.listening();
    expect(new Set(listened).size).toBe(listened.length);

    backend.emit("download_error", "disk full");
    expect(useModalStack().value).toHaveLength(1);
  });

  it("lets every root wait for the one start-up in flight", async () => {
    let answer!: (text: string) => void;
    const backend = installFakeBackend({ fetch_state: () => new Promise((resolve) => (answer = resolve)) });
    const router = testRouter();
    const [first, second] = [startOnce(router), startOnce(router)];
    expect(second).toBe(first);
    answer("{not json");
    await expect(first).rejects.toThrow();
    await expect(second).rejects.toThrow();
    expect(backend.callsOf("fetch_state")).toHaveLength(1);
  });

  // The state could not be read, the error page showed, and the user left it by "Back to store".
  async function failedOnceThenBackToStore(status: AppStatus) {
    let answer = () => "{not json";
    const backend = installFakeBackend({ fetch_state: () => answer() });
    const router = testRouter();
    await expect(startOnce(router)).rejects.toThrow();
    expect(backend.listening()).toEqual([]);
    answer = () => JSON.stringify(state(status));
    await router.push("/store");
    await startOnce(router);
    return { backend, router };
  }

  it("runs again with the next root after it could not read the state, where the user went", async () => {
    const { backend, router } = await failedOnceThenBackToStore("SignedIn");
    expect(router.currentRoute.value.path).toBe("/store");
    expect(backend.callsOf("fetch_state")).toHaveLength(2);
    expect(useAppState().value?.status).toBe("SignedIn");
    const listened = backend.listening();
    expect(listened).toContain("download_error");
    expect(new Set(listened).size).toBe(listened.length);
    expect(startOnce(router)).toBeUndefined();
  });

  it("still leads to set-up or sign-in first when it runs again", async () => {
    const { router } = await failedOnceThenBackToStore("SignedOut");
    expect(router.currentRoute.value.path).toBe("/auth");
  });

  it("stays failed once it has registered a listener, which must not be registered twice", async () => {
    const backend = installFakeBackend({ fetch_state: () => JSON.stringify(state("SignedIn")) });
    const router = testRouter();
    // The host refuses one listener after the first ones were registered.
    const invoke = window.__TAURI_INTERNALS__!.invoke;
    window.__TAURI_INTERNALS__!.invoke = (command, args) =>
      command === "plugin:event|listen" && args?.event === "auth/processing" ? Promise.reject("refused") : invoke(command, args);
    await expect(startOnce(router)).rejects.toBe("refused");
    await expect(startOnce(router)).rejects.toBe("refused");
    expect(backend.callsOf("fetch_state")).toHaveLength(1);
    expect(backend.listening().filter((event) => event === "update_state")).toHaveLength(1);
  });
});

describe("the host's mark of a web process that ended again soon", () => {
  afterEach(() => history.replaceState(null, "", "/"));

  it("shows why on the error page, and the UI starts once the user leaves it", async () => {
    history.replaceState(null, "", `/main?${ENDED_MARK}`);
    const backend = installFakeBackend({ fetch_state: () => JSON.stringify(state("SignedIn")) });
    const router = testRouter();
    await expect(startOnce(router)).rejects.toMatchObject({
      statusCode: 500,
      message: "The window's web process ended unexpectedly.",
    });
    expect(backend.calls).toEqual([]);
    await router.push("/store");
    await startOnce(router);
    expect(router.currentRoute.value.path).toBe("/store");
    expect(backend.listening()).toContain("update_state");
  });
});

describe("the modal stack", () => {
  it("stacks newer modals above and closes each on its own", async () => {
    const closers: (() => void)[] = [];
    createModal(ModalType.Notification, { title: "first", description: "" }, (_e, close) => closers.push(close));
    createModal(ModalType.Confirmation, { title: "second", description: "" }, (_e, close) => closers.push(close));
    const wrapper = mount(ModalStack);
    await flush();
    const dialogs = () => wrapper.findAll(".fixed");
    expect(dialogs().map((d) => d.attributes("style"))).toEqual(["z-index: 50;", "z-index: 100;"]);
    await dialogs()[0]!.find("button").trigger("click");
    closers[0]!();
    await flush();
    expect(wrapper.text()).not.toContain("first");
    expect(wrapper.text()).toContain("second");
    expect(wrapper.find("#modalstack").exists()).toBe(true);
  });

  it("shows the loading state while the callback runs, also when it fails", async () => {
    let finish!: (value?: unknown) => void;
    createModal(ModalType.TextInput, { title: "t", description: "", dft: "abc" }, (event, _close, text) => {
      expect([event, text]).toEqual(["submit", "abc"]);
      return new Promise((_resolve, reject) => (finish = reject));
    });
    const errors: unknown[] = [];
    const wrapper = mount(ModalStack, { global: { config: { errorHandler: (error) => void errors.push(error) } } });
    await flush();
    await wrapper.find("form").trigger("submit");
    await flush();
    expect(wrapper.text()).toContain("Loading...");
    finish(new Error("no"));
    await flush();
    expect(wrapper.text()).not.toContain("Loading...");
    expect(errors).toEqual([new Error("no")]);
  });
});
