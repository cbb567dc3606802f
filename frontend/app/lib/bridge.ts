// The page's side of the bridge to the native host. The host injects `window.__TAURI_INTERNALS__` before any
// page script runs; everything the UI asks of the native side goes through the functions below, so pages never
// touch the injected object themselves and tests can swap it for the fake backend (tests/fake-backend.ts).

import type { Commands, Events } from "~/lib/commands";

export type EventName = keyof Events;

export interface EventMessage<E extends EventName = EventName> {
  event: E;
  id: number;
  payload: Events[E];
}

export interface HostInternals {
  // Calls a command; resolves with its JSON value, rejects with its error text.
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // Registers a function the host can call back by number.
  transformCallback(callback: (message: never) => void, once?: boolean): number;
  unregisterCallback?(id: number): void;
  // The URL of `path` under a custom scheme of the host.
  convertFileSrc(path: string, protocol: string): string;
  metadata: { currentWindow: { label: string }; currentWebview: { label: string } };
}

declare global {
  interface Window {
    __TAURI_INTERNALS__?: HostInternals;
  }
}

export class BridgeMissing extends Error {
  constructor() {
    super("The native host is not available");
  }
}

function host(): HostInternals {
  const internals = typeof window === "undefined" ? undefined : window.__TAURI_INTERNALS__;
  if (!internals) throw new BridgeMissing();
  return internals;
}

// What the compatibility page calls and the client leaves out: the host refuses them.
export interface LeftOutCommands {
  fetch_proton_paths: { args: Record<string, never>; reply: unknown };
  add_proton_layer: { args: { path: string }; reply: null };
  remove_proton_layer: { args: { index: number }; reply: null };
  set_default: { args: { path: string }; reply: null };
}

// The framework's own commands that the UI calls.
export interface PluginCommands {
  "plugin:window|is_minimizable": { args: { label: string }; reply: boolean };
  "plugin:window|minimize": { args: { label: string }; reply: null };
  "plugin:window|toggle_maximize": { args: { label: string }; reply: null };
  "plugin:window|close": { args: { label: string }; reply: null };
  "plugin:window|start_dragging": { args: { label: string }; reply: null };
  // One folder at most: the UI never asks for several.
  "plugin:dialog|open": {
    args: { options: { directory: boolean; multiple?: false; title?: string; canCreateDirectories?: boolean } };
    reply: string | null;
  };
  "plugin:opener|open_url": { args: { url: string }; reply: null };
  "plugin:os|platform": { args: Record<string, never>; reply: string };
}

// Fails the type check when the native side comes to handle a name that is typed here as left out.
type Assert<T extends true> = T;
export type LeftOutCommandsAreUnhandled = Assert<
  Extract<keyof LeftOutCommands, keyof Commands> extends never ? true : false
>;

export type Callable = Commands & LeftOutCommands & PluginCommands;
export type CommandName = keyof Callable;
export type ArgsOf<C extends CommandName> = Callable[C]["args"];
export type ReplyOf<C extends CommandName> = Callable[C]["reply"];

// The arguments may be left out when the command needs none of them.
type ArgsParameter<C extends CommandName> =
  Record<string, never> extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

// Calls a command with the arguments it reads; resolves with its reply. Each is typed from the command table.
export function invoke<C extends CommandName>(command: C, ...[args]: ArgsParameter<C>): Promise<ReplyOf<C>> {
  try {
    return host().invoke(command, args ?? {}) as Promise<ReplyOf<C>>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export type UnlistenFn = () => Promise<void>;

// Subscribes to a native event; the returned function ends the subscription. Each payload is typed from the
// event table. A handler may be asynchronous: its failure goes to the console, as nothing else waits for it.
export async function listen<E extends EventName>(
  event: E,
  handler: (message: EventMessage<E>) => unknown,
): Promise<UnlistenFn> {
  const internals = host();
  const deliver = (message: EventMessage<E>) => {
    Promise.resolve(handler(message)).catch((error: unknown) => console.error("failed to handle event", event, error));
  };
  const callback = internals.transformCallback(deliver as (message: never) => void);
  const eventId = await internals.invoke("plugin:event|listen", {
    event,
    target: { kind: "Any" },
    handler: callback,
  });
  return () => unlisten(event, eventId as number, callback);
}

export async function unlisten(event: string, eventId: number, callback?: number): Promise<void> {
  const internals = host();
  await internals.invoke("plugin:event|unlisten", { event, eventId });
  if (callback !== undefined) internals.unregisterCallback?.(callback);
}

// The URL under which the webview loads `path` from one of the host's schemes ("object", "server").
export function convertFileSrc(path: string, protocol: string): string {
  return host().convertFileSrc(path, protocol);
}

export function currentWindowLabel(): string {
  return host().metadata.currentWindow.label;
}

// The main window has no frame of its own: the UI's title bar drives it through these.
export const windowOps = {
  isMinimizable: () => invoke("plugin:window|is_minimizable", { label: currentWindowLabel() }),
  minimize: () => invoke("plugin:window|minimize", { label: currentWindowLabel() }),
  toggleMaximize: () => invoke("plugin:window|toggle_maximize", { label: currentWindowLabel() }),
  close: () => invoke("plugin:window|close", { label: currentWindowLabel() }),
  startDragging: () => invoke("plugin:window|start_dragging", { label: currentWindowLabel() }),
};

// Asks the user for one folder; null when they cancel.
export async function pickFolder(title?: string): Promise<string | null> {
  const answer = await invoke("plugin:dialog|open", {
    options: { directory: true, multiple: false, ...(title ? { title } : {}) },
  });
  return Array.isArray(answer) ? (answer[0] ?? null) : answer;
}

// Opens a web, mail or telephone link in the system's own handler.
export function openUrl(url: string): Promise<null> {
  return invoke("plugin:opener|open_url", { url });
}

export function platform(): Promise<string> {
  return invoke("plugin:os|platform");
}

const OUTSIDE_SCHEMES = ["http:", "https:", "mailto:", "tel:"];

// Links that open a new window (target "_blank") to the web, mail or telephone go to the system's own handler;
// the webview never opens a window of its own.
export function installLinkOpener(target: Document = document): void {
  target.addEventListener("click", (event) => {
    if (event.defaultPrevented || !(event.target instanceof Element)) return;
    const link = event.target.closest("a[target=_blank]");
    if (!(link instanceof HTMLAnchorElement)) return;
    let url: URL;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    event.preventDefault();
    if (OUTSIDE_SCHEMES.includes(url.protocol)) openUrl(url.href).catch(() => {});
  });
}
