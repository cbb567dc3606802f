import type { Router } from "vue-router";
import { installLinkOpener, invoke, listen } from "~/lib/bridge";
import { decode } from "~/lib/commands";
import { useAppState } from "~/composables/state";
import { createModal, ModalType } from "~/composables/modal";
import { AppStatus, type AppState } from "~/lib/types";

// An error that ends the start-up and shows the error page.
export class FatalError extends Error {
  constructor(
    readonly statusCode: number,
    message: string,
  ) {
    super(message);
  }
}

export async function fetchState(): Promise<AppState> {
  try {
    return decode(await invoke("fetch_state"));
  } catch (error) {
    console.error("failed to parse state", error);
    throw error;
  }
}

export function firstRoute(state: AppState | undefined): string {
  if (!state) throw new FatalError(500, "App state not valid");
  switch (state.status) {
    case AppStatus.NotConfigured:
      return "/setup";
    case AppStatus.SignedOut:
      return "/auth";
    case AppStatus.SignedInNeedsReauth:
      return "/auth/signedout";
    case AppStatus.ServerUnavailable:
      return "/error/serverunavailable";
    default:
      return "/library";
  }
}

// What the host tells of a game's download or uninstall that went wrong, verbatim inside quotes.
function showGameError(doing: string, error: string): void {
  createModal(
    ModalType.Notification,
    {
      title: `Pellum encountered an error while ${doing}`,
      description: `Pellum encountered an error while ${doing} your game: "${error}"`,
      buttonText: "Close",
    },
    (_event, close) => close(),
  );
}

// The listeners that live as long as the window: sign-in moves, and the errors that no page is waiting for.
async function registerGlobalListeners(router: Router): Promise<void> {
  const state = useAppState();
  await listen("auth/signedout", async () => {
    state.value = await fetchState();
    await router.replace("/auth");
  });
  await listen("auth/processing", () => router.push("/auth/processing"));
  await listen("auth/failed", ({ payload }) =>
    router.push("/auth/failed?error=" + encodeURIComponent(payload)),
  );
  await listen("auth/finished", async () => {
    await router.push("/library");
    state.value = await fetchState();
  });
  await listen("download_error", ({ payload }) => showGameError("downloading", payload));
  // An uninstall that left the game's files, wholly or partly: the host says why.
  await listen("uninstall_error", ({ payload }) => showGameError("uninstalling", payload));
  await listen("launch_external_error", ({ payload }) => {
    createModal(
      ModalType.Confirmation,
      {
        title: "Did something go wrong?",
        description:
          "Pellum detected that something might've gone wrong with launching your game. Do you want to open the log directory?",
        buttonText: "Open",
      },
      async (event, close) => {
        if (event === "confirm") {
          await invoke("open_process_logs", { gameId: payload });
          close();
        } else if (event === "cancel") {
          close();
        }
      },
    );
  });
}

// The mark in the start page's address with which the host loads the UI when its web process has ended again
// soon after the last end: the UI shows why instead of starting.
export const ENDED_MARK = "web-process-ended";
export const ENDED_TEXT = "The window's web process ended unexpectedly.";

// The start-up in this window load: the run in flight or last failed, whether one finished, whether one has
// registered a listener (from then on it is never run again), and how many began.
interface Startup {
  run?: Promise<void>;
  started: boolean;
  listening: boolean;
  attempts: number;
}

const useStartup = () => useState<Startup>("startup", () => ({ started: false, listening: false, attempts: 0 }));

// The start-up, before the first page shows. `late`: run again after a failed one, when the user has left the
// error page for a route of their choice.
export async function startApp(router: Router, late = false): Promise<void> {
  if (!late && new URLSearchParams(window.location.search).has(ENDED_MARK)) throw new FatalError(500, ENDED_TEXT);
  const state = useAppState();
  const progress = useStartup();
  state.value = await fetchState();
  if (!state.value) throw new FatalError(500, "App state is: " + JSON.stringify(state.value));
  progress.value.listening = true;
  await listen("update_state", ({ payload }) => {
    state.value = payload;
  });
  await registerGlobalListeners(router);
  installLinkOpener();
  const first = firstRoute(state.value);
  // A signed-in user who left the error page stays where they went; set-up and sign-in still come first.
  const chosen = late && router.currentRoute.value.path !== "/";
  if (!chosen || first !== "/library") await router.push(first);
  document.title = "托凡app";
}

// The start-up runs once per window load, however often the root is set up again (leaving the error page
// does that): its listeners are never registered twice and the first route is chosen once. The answer is
// what the root has to wait for, or nothing once the start-up is over, so that a root set up again shows at
// once. One that failed before it registered anything (the state could not be read) runs again with the next
// root; one that failed later stays failed until the window reloads.
export function startOnce(router: Router): Promise<void> | undefined {
  const progress = useStartup().value;
  if (progress.started) return undefined;
  progress.run ??= startApp(router, progress.attempts++ > 0).then(
    () => {
      progress.started = true;
    },
    (error) => {
      if (!progress.listening) progress.run = undefined;
      throw error;
    },
  );
  return progress.run;
}
