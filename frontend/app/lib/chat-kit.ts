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
  ): Promise<{ message: ChatMessage }>;
  clearConversationUnreadMessageCount(conversationID: string, type: number): Promise<unknown>;
  logout(): void;
  destroy(): void;
}

export interface ChatKit {
  // Null when the kit cannot make an instance.
  create(config: { appID: number }): ChatInstance | null;
}

export type ChatKitLoader = () => Promise<ChatKit>;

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
      const received = (type: number) => (_zim: unknown, data: KitMessageEvent) =>
        call({
          messageList: data.messageList.map((message) => ({
            ...message,
            conversationID: message.conversationID || data.fromConversationID,
            conversationType: message.conversationType ?? type,
          })),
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
  }
}

let loader: ChatKitLoader | undefined;

// Tests replace the kit; undefined restores the real one.
export function setChatKitLoader(replacement: ChatKitLoader | undefined) {
  loader = replacement;
}

export function loadChatKit(): Promise<ChatKit> {
  if (loader) return loader();
  const standIn = typeof window === "undefined" ? undefined : window.__PELLUM_TEST_CHAT_KIT__;
  if (standIn) return Promise.resolve(standIn);
  return loadZim();
}
