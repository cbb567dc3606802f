// The store frame's address and the filter for the messages it posts.

export const STORE_STATUS = "tolvane-store-status";
export const STORE_OPEN = "tolvane-store-open";
export const STORE_STATUS_RESULT = "tolvane-store-status-result";

const GAME_ID = /^[0-9a-fA-F-]{36}$/;

export function isGameId(value: unknown): value is string {
  return typeof value === "string" && GAME_ID.test(value);
}

// The frame URL: the scheme URL of a placeholder path with the placeholder replaced by the store path.
export function storeFrameUrl(placeholderUrl: string, placeholder: string, gameId?: string | null): string {
  const path = gameId ? `store/${encodeURIComponent(gameId)}` : "store";
  return placeholderUrl.replace(placeholder, path);
}

// Whether a message's origin is the frame's. A URL of the server scheme has an opaque WHATWG origin,
// so its messages carry "server://" and the host instead.
export function isStoreOrigin(frameUrl: string, origin: string): boolean {
  let url: URL;
  try {
    url = new URL(frameUrl);
  } catch {
    return false;
  }
  if (origin === url.origin) return true;
  return url.protocol === "server:" && origin === `server://${url.host}`;
}

export interface StoreMessage {
  type: string;
  id: string;
}

// Reads {type, id} from a message's data; anything without a game id of the right form is dropped.
export function readStoreMessage(data: unknown): StoreMessage | null {
  const record = data && typeof data === "object" ? (data as Record<string, unknown>) : {};
  if (!isGameId(record.id)) return null;
  if (record.type !== STORE_STATUS && record.type !== STORE_OPEN) return null;
  return { type: record.type, id: record.id };
}

type StatusPart = { type: string } | null;

// "remote": nothing is happening to the game and it is not installed.
export function isRemoteStatus(pair: readonly [StatusPart, StatusPart]): boolean {
  const [stored, transient] = pair;
  return transient == null && (stored == null || stored.type === "Remote");
}

// Where the status reply goes: back to the asking origin, or anywhere when that origin is opaque.
export function replyTarget(origin: string): string {
  return origin === "null" ? "*" : origin;
}
