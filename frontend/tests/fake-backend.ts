// A stand-in for the native host in component tests: a table of command handlers, a log of the calls, and
// `emit` to send events to the page's listeners. Install it before mounting; `flush` waits for pending replies.
// Handlers, calls and events are typed by the same maps as the bridge (lib/commands.ts, generated).
import type { ArgsOf, CommandName, EventName, EventMessage, HostInternals, ReplyOf } from "../app/lib/bridge";

// A reply in which a test may leave out what the page under test does not read; what it gives must be named
// and typed as the command's reply is.
export type Sketch<T> = T extends readonly unknown[]
  ? { [K in keyof T]: Sketch<T[K]> }
  : T extends object
    ? { [K in keyof T]?: Sketch<T[K]> }
    : T;

// A handler answers with a value (or a promise of one); throwing, or a rejected promise, rejects the call with
// that error, as a failing command does with its error text.
export type CommandHandler<C extends CommandName = CommandName> = (
  args: ArgsOf<C>,
) => Sketch<ReplyOf<C>> | Promise<Sketch<ReplyOf<C>>>;

export type Handlers = { [C in CommandName]?: CommandHandler<C> };

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeBackend {
  handlers: Handlers;
  calls: Call[];
  // The calls of one command, in order.
  callsOf<C extends CommandName>(command: C): ArgsOf<C>[];
  emit<E extends EventName>(event: E, payload: Sketch<EventMessage<E>["payload"]>): void;
  // The events someone listens to now.
  listening(): string[];
  // Events whose subscription the host refuses.
  refused: Set<EventName>;
  uninstall(): void;
}

export function installFakeBackend(handlers: Handlers = {}): FakeBackend {
  const callbacks = new Map<number, (message: unknown) => void>();
  const listeners = new Map<number, { event: string; callback: number }>();
  let nextId = 1;
  const calls: Call[] = [];

  const internals: HostInternals = {
    async invoke(command, args = {}) {
      calls.push({ command, args });
      if (command === "plugin:event|listen") {
        if (backend.refused.has(args.event as EventName)) throw "refused";
        const id = nextId++;
        listeners.set(id, { event: args.event as string, callback: args.handler as number });
        return id;
      }
      if (command === "plugin:event|unlisten") {
        listeners.delete(args.eventId as number);
        return null;
      }
      const handler = backend.handlers[command as CommandName] as CommandHandler | undefined;
      if (!handler) throw `Command ${command} not found`;
      return await handler(args as ArgsOf<CommandName>);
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
    callsOf: <C extends CommandName>(command: C) =>
      calls.filter((call) => call.command === command).map((call) => call.args as ArgsOf<C>),
    emit(event, payload) {
      for (const [id, listener] of [...listeners]) {
        if (listener.event === event) callbacks.get(listener.callback)?.({ event, id, payload });
      }
    },
    listening: () => [...listeners.values()].map((listener) => listener.event),
    refused: new Set(),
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
