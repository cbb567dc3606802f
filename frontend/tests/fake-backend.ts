// A stand-in for the native host in component tests: a table of command handlers, a log of the calls, and
// `emit` to send events to the page's listeners. Install it before mounting; `flush` waits for pending replies.
import type { HostInternals } from "../app/lib/bridge";

// A handler answers with a value (or a promise of one); throwing, or a rejected promise, rejects the call with
// that error, as a failing command does with its error text.
export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeBackend {
  handlers: Record<string, CommandHandler>;
  calls: Call[];
  // The calls of one command, in order.
  callsOf(command: string): Record<string, unknown>[];
  emit(event: string, payload: unknown): void;
  // The events someone listens to now.
  listening(): string[];
  uninstall(): void;
}

export function installFakeBackend(handlers: Record<string, CommandHandler> = {}): FakeBackend {
  const callbacks = new Map<number, (message: unknown) => void>();
  const listeners = new Map<number, { event: string; callback: number }>();
  let nextId = 1;
  const calls: Call[] = [];

  const internals: HostInternals = {
    async invoke(command, args = {}) {
      calls.push({ command, args });
      if (command === "plugin:event|listen") {
        const id = nextId++;
        listeners.set(id, { event: args.event as string, callback: args.handler as number });
        return id;
      }
      if (command === "plugin:event|unlisten") {
        listeners.delete(args.eventId as number);
        return null;
      }
      const handler = backend.handlers[command];
      if (!handler) throw `Command ${command} not found`;
      return await handler(args);
    },
    transformCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback as (message: unknown) => void);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    convertFileSrc(path, protocol) {
      return `${protocol}://localhost/${encodeURIComponent(path)}`;
    },
    metadata: { currentWindow: { label: "main" }, currentWebview: { label: "frontend" } },
  };

  const backend: FakeBackend = {
    handlers: {
      "plugin:window|is_minimizable": () => true,
      "plugin:window|minimize": () => null,
      "plugin:window|toggle_maximize": () => null,
      "plugin:window|close": () => null,
      "plugin:window|start_dragging": () => null,
      ...handlers,
    },
    calls,
    callsOf: (command) => calls.filter((call) => call.command === command).map((call) => call.args),
    emit(event, payload) {
      for (const [id, listener] of [...listeners]) {
        if (listener.event === event) callbacks.get(listener.callback)?.({ event, id, payload });
      }
    },
    listening: () => [...listeners.values()].map((listener) => listener.event),
    uninstall() {
      delete window.__TAURI_INTERNALS__;
    },
  };
  window.__TAURI_INTERNALS__ = internals;
  return backend;
}

// Lets every pending promise reaction run (command replies, awaits in set-up functions, re-renders). It uses
// no timer, so it works under fake timers too.
export async function flush(rounds = 50): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
