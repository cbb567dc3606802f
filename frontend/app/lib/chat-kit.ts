// The one door to the messaging kit (zego-zim-web 2.29.0). The panel speaks only the calls and notices below;
// this module maps them onto the kit's own API and loads the kit on demand, at the first connection.
import type { ChatMessage } from "~/lib/contacts";

export interface ChatConversation {
  conversationID: string;
  conversationName?: string;
  conversationAlias?: string;
  type: number;
}

export interface ChatGroup {
  baseInfo: { groupID: string; groupName?: string };
  groupAlias?: string;
}

export interface ChatNotices {
  tokenWillExpire: (data: { second: number }) => void;
  // Every received message carries its conversation's id and type.
  messageReceived: (data: { messageList: ChatMessage[] }) => void;
  conversationTotalUnreadMessageCountUpdated: (data: { totalUnreadMessageCount: number }) => void;
  conversationChanged: (data: unknown) => void;
}

export interface LoginConfig {
  token: string;
  userName: string;
  customStatus: string;
  customStatusDuration: number;
  isOfflineLogin: boolean;
}

export interface ChatInstance {
  on<K extends keyof ChatNotices>(notice: K, listener: ChatNotices[K]): void;
  login(userID: string, config: LoginConfig): Promise<void>;
  renewToken(token: string): Promise<unknown>;
  queryConversationList(config: {
    count: number;
    nextConversation?: ChatConversation;
  }): Promise<{ conversationList: ChatConversation[] }>;
  queryGroupList(
    count: number,
    config: { nextFlag: number; userIDs: string[] },
  ): Promise<{ groupList: ChatGroup[]; nextFlag?: number }>;
  queryHistoryMessage(
    conversationID: string,
    type: number,
    config: { count: number; reverse: boolean; mode: number; nextMessage?: ChatMessage },
  ): Promise<{ messageList: ChatMessage[] }>;
  sendMessage(
    message: { type: number; message: string },
    conversationID: string,
    type: number,
    config: { priority: number },
    // Nothing when the kit's answer was of the wrong shape.
  ): Promise<{ message?: ChatMessage }>;
  clearConversationUnreadMessageCount(conversationID: string, type: number): Promise<unknown>;
  logout(): void;
  destroy(): void;
}

export interface ChatKit {
  // Null when the kit cannot make an instance.
  create(config: { appID: number }): ChatInstance | null;
}

export type ChatKitLoader = () => Promise<ChatKit>;

// A page of a list as the check hands it on: the records of the right shape, and the page as the kit sent
// it, on which paging goes on: a record left out still took its place in the kit's page.
export interface PageAsSent {
  // How many entries the kit's page held, right or wrong.
  received: number;
  // The page's last entry when it is a record, as the kit gave it: the kit's cursor for the next page.
  last?: ChatConversation;
}

// The instance behind the check: as the kit's, with the lists' pages as the kit sent them.
export interface CheckedChatInstance
  extends Omit<ChatInstance, "queryConversationList" | "queryHistoryMessage"> {
  queryConversationList(
    config: Parameters<ChatInstance["queryConversationList"]>[0],
  ): Promise<{ conversationList: ChatConversation[] } & PageAsSent>;
  queryHistoryMessage(
    ...args: Parameters<ChatInstance["queryHistoryMessage"]>
  ): Promise<{ messageList: ChatMessage[]; received: number }>;
}

export interface CheckedChatKit {
  create(config: { appID: number }): CheckedChatInstance | null;
}

// The kit's own shapes, as far as the mapping needs them.
interface KitMessageEvent {
  messageList: ChatMessage[];
  fromConversationID: string;
}
interface KitInstance extends Omit<ChatInstance, "on"> {
  on(event: string, listener: (zim: unknown, data: never) => void): void;
}
interface KitModule {
  ZIM: { create(config: { appID: number }): KitInstance | null; getInstance(): KitInstance | null };
}

const PEER = 0;
const GROUP = 2;

// 2.29 reports a notice with the instance first and splits received messages by conversation kind.
function adapt(kit: KitInstance): ChatInstance {
  return {
    on(notice, listener) {
      const call = listener as (data: unknown) => void;
      if (notice !== "messageReceived") {
        kit.on(notice, (_zim, data) => call(data));
        return;
      }
      // The check below the adapter leaves out what is not a message; here only records are completed.
      const received = (type: number) => (_zim: unknown, data: KitMessageEvent) =>
        call({
          messageList: (Array.isArray(data?.messageList) ? data.messageList : []).map((message) =>
            isRecord(message)
              ? {
                  ...message,
                  conversationID: message.conversationID || data.fromConversationID,
                  conversationType: message.conversationType ?? type,
                }
              : message,
          ),
        });
      kit.on("peerMessageReceived", received(PEER) as never);
      kit.on("groupMessageReceived", received(GROUP) as never);
    },
    login: (userID, config) => kit.login(userID, config),
    renewToken: (token) => kit.renewToken(token),
    queryConversationList: (config) => kit.queryConversationList(config),
    queryGroupList: (count, config) => kit.queryGroupList(count, config),
    queryHistoryMessage: (id, type, config) => kit.queryHistoryMessage(id, type, config),
    sendMessage: (message, id, type, config) => kit.sendMessage(message, id, type, config),
    clearConversationUnreadMessageCount: (id, type) => kit.clearConversationUnreadMessageCount(id, type),
    logout: () => kit.logout(),
    destroy: () => kit.destroy(),
  };
}

async function loadZim(): Promise<ChatKit> {
  const module = (await import("zego-zim-web")) as unknown as KitModule & { default?: KitModule };
  const ZIM = module.ZIM ?? module.default?.ZIM;
  return {
    create(config) {
      // The kit keeps one instance per page; after a destroy it makes a new one.
      const kit = ZIM.create(config) ?? ZIM.getInstance();
      return kit ? adapt(kit) : null;
    },
  };
}

declare global {
  interface Window {
    // Set only by the real-window tests, before the panel first connects, to chat through a stand-in kit.
    __PELLUM_TEST_CHAT_KIT__?: ChatKit;
    // True only in a window that a test drives (the host's automation switch); the stand-in counts only then.
    __PELLUM_AUTOMATION__?: boolean;
  }
}

// --- What the kit hands over ---
// The kit's records are outside data. One of the wrong shape is left out here, where it enters, and logged:
// past this door a name or a sender id that is not a text would take the page down, and a timestamp that is
// not a number (or not a date) would leave the feed out of order.

type Fields = Record<string, unknown>;

const isRecord = (value: unknown): value is Fields => typeof value === "object" && value !== null;
const isId = (value: unknown) => typeof value === "string" && value !== "";
const isNumber = (value: unknown) => typeof value === "number" && Number.isFinite(value);
const isCount = (value: unknown) => Number.isSafeInteger(value) && (value as number) >= 0;
// The milliseconds a Date can hold, either side of 1970.
const DATE_RANGE = 8.64e15;
const isTime = (value: unknown) => isNumber(value) && Math.abs(value as number) <= DATE_RANGE;
const optionalText = (value: unknown) => value === undefined || typeof value === "string";
const optionalNumber = (value: unknown) => value === undefined || isNumber(value);

const isConversation = (value: unknown): value is ChatConversation =>
  isRecord(value) &&
  isId(value.conversationID) &&
  isNumber(value.type) &&
  optionalText(value.conversationName) &&
  optionalText(value.conversationAlias);

const isGroup = (value: unknown): value is ChatGroup =>
  isRecord(value) &&
  isRecord(value.baseInfo) &&
  isId(value.baseInfo.groupID) &&
  optionalText(value.baseInfo.groupName) &&
  optionalText(value.groupAlias);

const isMessage = (value: unknown): value is ChatMessage =>
  isRecord(value) &&
  isNumber(value.type) &&
  optionalText(value.messageID) &&
  optionalText(value.localMessageID) &&
  optionalText(value.senderUserID) &&
  optionalText(value.conversationID) &&
  optionalNumber(value.conversationType) &&
  (value.timestamp === undefined || isTime(value.timestamp));

function leftOut(what: string, value: unknown) {
  console.warn(`messaging kit: left out a ${what} of the wrong shape`, value);
}

function valid<T>(list: unknown, check: (value: unknown) => value is T, what: string): T[] {
  if (!Array.isArray(list)) {
    leftOut(`${what} list`, list);
    return [];
  }
  return list.filter((value): value is T => {
    if (check(value)) return true;
    leftOut(what, value);
    return false;
  });
}

const received = (list: unknown) => (Array.isArray(list) ? list.length : 0);

const field = (answer: unknown, key: string) => (isRecord(answer) ? answer[key] : undefined);

function checked(kit: ChatInstance): CheckedChatInstance {
  return {
    on(notice, listener) {
      const call = listener as (data: unknown) => void;
      if (notice === "messageReceived") {
        kit.on(notice, (data: unknown) => call({ messageList: valid(field(data, "messageList"), isMessage, "message") }));
      } else if (notice === "conversationTotalUnreadMessageCountUpdated") {
        kit.on(notice, (data: unknown) => {
          const total = field(data, "totalUnreadMessageCount");
          if (isCount(total)) call({ totalUnreadMessageCount: total as number });
          else leftOut("unread count", data);
        });
      } else {
        kit.on(notice, listener);
      }
    },
    login: (userID, config) => kit.login(userID, config),
    renewToken: (token) => kit.renewToken(token),
    async queryConversationList(config) {
      const list = field(await kit.queryConversationList(config), "conversationList");
      const last = Array.isArray(list) ? list[list.length - 1] : undefined;
      return {
        conversationList: valid(list, isConversation, "conversation"),
        received: received(list),
        last: isRecord(last) ? (last as unknown as ChatConversation) : undefined,
      };
    },
    async queryGroupList(count, config) {
      const answer = await kit.queryGroupList(count, config);
      const nextFlag = field(answer, "nextFlag");
      return {
        groupList: valid(field(answer, "groupList"), isGroup, "group"),
        nextFlag: isNumber(nextFlag) ? (nextFlag as number) : undefined,
      };
    },
    async queryHistoryMessage(id, type, config) {
      const list = field(await kit.queryHistoryMessage(id, type, config), "messageList");
      return { messageList: valid(list, isMessage, "message"), received: received(list) };
    },
    async sendMessage(message, id, type, config) {
      const sent = field(await kit.sendMessage(message, id, type, config), "message");
      if (isMessage(sent)) return { message: sent };
      leftOut("message", sent);
      return {};
    },
    clearConversationUnreadMessageCount: (id, type) => kit.clearConversationUnreadMessageCount(id, type),
    logout: () => kit.logout(),
    destroy: () => kit.destroy(),
  };
}

let loader: ChatKitLoader | undefined;

// Tests replace the kit; undefined restores the real one.
export function setChatKitLoader(replacement: ChatKitLoader | undefined) {
  loader = replacement;
}

function source(): Promise<ChatKit> {
  if (loader) return loader();
  const standIn =
    typeof window === "undefined" || window.__PELLUM_AUTOMATION__ !== true ? undefined : window.__PELLUM_TEST_CHAT_KIT__;
  if (standIn) return Promise.resolve(standIn);
  return loadZim();
}

// The kit, real or stand-in, behind the check of everything it hands over.
export async function loadChatKit(): Promise<CheckedChatKit> {
  const kit = await source();
  return {
    create(config) {
      const instance = kit.create(config);
      return instance ? checked(instance) : null;
    },
  };
}
