// A stand-in for the messaging kit: scripted answers, a log of the calls, and `notify` to send the panel a
// notice. Every query answers from the tables below unless a test replaces the method.
import type { ChatConversation, ChatGroup, ChatInstance, ChatKit, ChatNotices } from "../app/lib/chat-kit";
import type { ChatMessage } from "../app/lib/contacts";

export interface FakeChat {
  kit: ChatKit;
  instances: FakeInstance[];
  // The latest instance.
  readonly instance: FakeInstance;
}

export interface FakeInstance extends ChatInstance {
  appID: number;
  calls: { method: string; args: unknown[] }[];
  listeners: Partial<{ [K in keyof ChatNotices]: ChatNotices[K][] }>;
  conversations: ChatConversation[];
  groupPages: { groupList: ChatGroup[]; nextFlag?: number }[];
  history: Map<string, ChatMessage[]>;
  destroyed: boolean;
  loggedOut: boolean;
  notify<K extends keyof ChatNotices>(notice: K, data: Parameters<ChatNotices[K]>[0]): void;
  callsOf(method: string): unknown[][];
}

let sent = 0;

export function fakeChatKit(options: { create?: () => boolean } = {}): FakeChat {
  const instances: FakeInstance[] = [];

  function makeInstance(appID: number): FakeInstance {
    const log = (method: string, ...args: unknown[]) => instance.calls.push({ method, args });
    const instance: FakeInstance = {
      appID,
      calls: [],
      listeners: {},
      conversations: [],
      groupPages: [{ groupList: [], nextFlag: 0 }],
      history: new Map(),
      destroyed: false,
      loggedOut: false,
      on(notice, listener) {
        ((instance.listeners[notice] ??= []) as unknown[]).push(listener);
      },
      async login(userID, config) {
        log("login", userID, config);
      },
      async renewToken(token) {
        log("renewToken", token);
        return {};
      },
      async queryConversationList(config) {
        log("queryConversationList", config);
        const start = config.nextConversation
          ? instance.conversations.findIndex((c) => c.conversationID === config.nextConversation!.conversationID) + 1
          : 0;
        return { conversationList: instance.conversations.slice(start, start + config.count) };
      },
      async queryGroupList(count, config) {
        log("queryGroupList", count, config);
        return instance.groupPages[config.nextFlag] ?? { groupList: [], nextFlag: 0 };
      },
      async queryHistoryMessage(id, type, config) {
        log("queryHistoryMessage", id, type, config);
        return { messageList: instance.history.get(`${type}:${id}`) ?? [] };
      },
      async sendMessage(message, id, type, config) {
        log("sendMessage", message, id, type, config);
        sent++;
        return {
          message: {
            type: message.type,
            message: message.message,
            messageID: `sent-${sent}`,
            senderUserID: "self",
            conversationID: id,
            conversationType: type,
            timestamp: Date.now(),
          },
        };
      },
      async clearConversationUnreadMessageCount(id, type) {
        log("clearConversationUnreadMessageCount", id, type);
        return {};
      },
      logout() {
        log("logout");
        instance.loggedOut = true;
      },
      destroy() {
        log("destroy");
        instance.destroyed = true;
      },
      notify(notice, data) {
        for (const listener of instance.listeners[notice] ?? []) (listener as (d: unknown) => void)(data);
      },
      callsOf: (method) => instance.calls.filter((call) => call.method === method).map((call) => call.args),
    };
    return instance;
  }

  return {
    instances,
    get instance() {
      return instances[instances.length - 1]!;
    },
    kit: {
      create({ appID }) {
        if (options.create && !options.create()) return null;
        const instance = makeInstance(appID);
        instances.push(instance);
        return instance;
      },
    },
  };
}

// A promise with its resolve at hand, for answers that arrive when a test says so.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
