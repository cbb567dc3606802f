// The contacts panel's rules that do not depend on Vue: people lists from the contacts service, and the chat
// feed's merging, time lines and labels.
import { invoke } from "~/lib/bridge";

export type PeopleAction = "friends" | "following" | "search";

export interface Person {
  id: number;
  imUserId?: string;
  name: string;
  avatar: string;
}

export interface PeoplePage {
  people: Person[];
  more: boolean;
}

// Longest run of pages "fetch all" follows, so a service that always claims more cannot loop the panel.
export const MAX_PAGES = 50;

export const pageSize = (action: PeopleAction) => (action === "search" ? 20 : 100);

// The most records one page brings into the panel: no more than a whole list of full pages would. A service
// that answers with far more than it was asked for cannot fill the page's memory with one answer.
export const pageCap = (action: PeopleAction) => MAX_PAGES * pageSize(action);

function text(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const trimmed = value.trim();
  return trimmed ? trimmed : undefined;
}

function positiveId(value: unknown): number | undefined {
  const id = typeof value === "string" && /^\d+$/.test(value.trim()) ? Number(value.trim()) : value;
  return typeof id === "number" && Number.isSafeInteger(id) && id > 0 ? id : undefined;
}

// Only a secure address is ever loaded as a picture.
export function secureAvatar(value: unknown): string {
  const avatar = typeof value === "string" ? value.trim() : "";
  return /^https:\/\//i.test(avatar) ? avatar : "";
}

// One record of a people list; undefined for a record without a usable id.
export function recordToPerson(record: unknown, action: PeopleAction): Person | undefined {
  if (!record || typeof record !== "object") return undefined;
  const r = record as Record<string, unknown>;
  const id = positiveId(action === "search" ? r.id : (r.concern_user_id ?? r.id));
  if (id === undefined) return undefined;
  const name = text(r.remark) ?? text(r.nickname) ?? text(r.nickName) ?? text(r.username) ?? text(r.name);
  return {
    id,
    imUserId: text(r.tx_im_user_id),
    name: name ?? String(id),
    avatar: secureAvatar(r.avatar_url ?? r.avatar),
  };
}

export function hasMorePages(count: number, size: number, page: number, total: unknown): boolean {
  if (count !== size) return false;
  return typeof total !== "number" || page * size < total;
}

export async function fetchPeoplePage(action: PeopleAction, page: number, name = ""): Promise<PeoplePage> {
  const reply = (await invoke("contacts_directory", { request: { action, page, name } })) as Record<
    string,
    unknown
  > | null;
  const list = reply?.list;
  if (!list || typeof list !== "object") throw new Error("托凡返回的名单格式异常");
  const records = Object.values(list as Record<string, unknown>);
  const size = pageSize(action);
  return {
    people: records
      .slice(0, pageCap(action))
      .map((record) => recordToPerson(record, action))
      .filter((p): p is Person => !!p),
    more: hasMorePages(records.length, size, page, reply?.total),
  };
}

// Each person once: a later entry of an id replaces an earlier one in its first position.
export function uniquePeople(people: Iterable<Person>): Person[] {
  const byId = new Map<number, Person>();
  for (const person of people) byId.set(person.id, person);
  return [...byId.values()];
}

// Every page of a list, each person once.
export async function fetchAllPeople(
  action: PeopleAction,
  fetchPage: (action: PeopleAction, page: number) => Promise<PeoplePage> = fetchPeoplePage,
): Promise<Person[]> {
  const people: Person[] = [];
  for (let page = 1; page <= MAX_PAGES; page++) {
    const result = await fetchPage(action, page);
    people.push(...result.people);
    if (!result.more) break;
  }
  return uniquePeople(people);
}

export const unreadBadge = (count: number) => (count > 99 ? "99+" : String(count));

// Each record's name in lower case, made once: a key in the search of a list of thousands lowers only the
// search text.
const lowerNames = new WeakMap<object, string>();
function lowerName(row: { name: string }): string {
  let lower = lowerNames.get(row);
  if (lower === undefined) lowerNames.set(row, (lower = row.name.toLocaleLowerCase()));
  return lower;
}

// The rows whose names hold the search text, in either case.
export function withName<T extends { name: string }>(rows: readonly T[], search: string): readonly T[] {
  if (!search) return rows;
  const wanted = search.toLocaleLowerCase();
  return rows.filter((row) => lowerName(row).includes(wanted));
}

// What the error line shows for a failure that tells nothing of its own.
export const REQUEST_FAILED = "请求失败，请重试";

// What the error line shows for a failure.
export function failureText(error: unknown): string {
  if (typeof error === "string" && error) return error;
  if (error instanceof Error && error.message) return error.message;
  return REQUEST_FAILED;
}

// The promise, or a failure once `ms` have passed without its answer.
export function withinTime<T>(promise: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_resolve, reject) => {
    timer = setTimeout(() => reject(new Error(REQUEST_FAILED)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// --- Chat feed ---

export interface ChatMessage {
  type: number;
  messageID?: string;
  localMessageID?: string;
  senderUserID?: string;
  conversationID?: string;
  conversationType?: number;
  timestamp?: number;
  message?: unknown;
}

const messageKey = (message: ChatMessage) => message.messageID || message.localMessageID || "";

// New messages replace shown ones of the same id; the feed stays sorted by time.
export function mergeMessages(shown: ChatMessage[], incoming: ChatMessage[]): ChatMessage[] {
  const byKey = new Map<string, ChatMessage>();
  const unkeyed: ChatMessage[] = [];
  for (const message of [...shown, ...incoming]) {
    const key = messageKey(message);
    if (key) byKey.set(key, message);
    else unkeyed.push(message);
  }
  return [...byKey.values(), ...unkeyed].sort((a, b) => (a.timestamp ?? 0) - (b.timestamp ?? 0));
}

const LABELS: Record<number, string> = {
  11: "[图片]",
  12: "[文件]",
  13: "[语音]",
  14: "[视频]",
  31: "[消息已撤回]",
};

export function messageText(message: ChatMessage): string {
  if (message.type === 1) return typeof message.message === "string" ? message.message : "";
  return LABELS[message.type] ?? "[非文本消息]";
}

const validTime = (timestamp: unknown): timestamp is number =>
  typeof timestamp === "number" && timestamp > 0 && !Number.isNaN(new Date(timestamp).getTime());

const FIVE_MINUTES = 300_000;

// Whether a time line stands before `message`, given the message shown before it.
export function needsTimeLine(previous: ChatMessage | undefined, message: ChatMessage): boolean {
  if (!validTime(message.timestamp)) return false;
  if (!previous || !validTime(previous.timestamp)) return true;
  if (message.timestamp - previous.timestamp >= FIVE_MINUTES) return true;
  return new Date(previous.timestamp).toDateString() !== new Date(message.timestamp).toDateString();
}

export function formatTimeLine(timestamp: number): string {
  return new Date(timestamp).toLocaleString("zh-CN", {
    year: "numeric",
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
    hour12: false,
  });
}
