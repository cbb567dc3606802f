import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SEND_LIMIT_MS, useContactsChat } from "~/composables/contactsChat";
import { setChatKitLoader } from "~/lib/chat-kit";
import { deferred, fakeChatKit, type FakeChat } from "./fake-chat-kit";
import { installFakeBackend, type FakeBackend } from "./fake-backend";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const session = (user = "self") => ({ zim_app_id: 123, zim_token: `token-of-${user}`, tx_im_user_id: user });

let chatKit: FakeChat;
let backend: FakeBackend;
let errors: unknown[];

beforeEach(() => {
  chatKit = fakeChatKit();
  setChatKitLoader(async () => chatKit.kit);
  backend = installFakeBackend({ contacts_session: () => session() });
  errors = [];
});
afterEach(() => setChatKitLoader(undefined));

const newChat = () => useContactsChat((error) => errors.push(error));

describe("the connection", () => {
  it("makes one attempt for concurrent users and logs in with the session", async () => {
    const chat = newChat();
    const [a, b] = await Promise.all([chat.connect(), chat.connect()]);
    expect(a).toBe(b);
    expect(backend.callsOf("contacts_session")).toHaveLength(1);
    expect(chatKit.instances).toHaveLength(1);
    expect(chatKit.instance.appID).toBe(123);
    expect(chatKit.instance.callsOf("login")).toEqual([
      ["self", { token: "token-of-self", userName: "", customStatus: "", customStatusDuration: 0, isOfflineLogin: false }],
    ]);
    expect(chat.self.value).toBe("self");
  });

  it("destroys an instance whose login failed, and tries again at the next use", async () => {
    const chat = newChat();
    const first = chatKit.kit.create;
    chatKit.kit.create = (config) => {
      const instance = first(config)!;
      if (chatKit.instances.length === 1) instance.login = () => Promise.reject(new Error("login refused"));
      return instance;
    };
    await expect(chat.connect()).rejects.toThrow("login refused");
    expect(chatKit.instances[0]!.destroyed).toBe(true);
    await chat.connect();
    expect(chatKit.instances).toHaveLength(2);
    expect(chatKit.instance.destroyed).toBe(false);
  });

  it.each([
    ["no instance", { create: () => false }, session()],
    ["no application id", {}, { ...session(), zim_app_id: null }],
  ])("fails with %s", async (_name, options, answer) => {
    chatKit = fakeChatKit(options);
    backend.handlers.contacts_session = () => answer;
    await expect(newChat().connect()).rejects.toThrow("无法初始化托凡消息服务");
  });

  it("is not revived by a login that ends after the teardown", async () => {
    const chat = newChat();
    const login = deferred<undefined>();
    const first = chatKit.kit.create;
    chatKit.kit.create = (config) => Object.assign(first(config)!, { login: () => login.promise });
    const connecting = chat.connect();
    await flush();
    chat.teardown();
    login.resolve(undefined);
    await expect(connecting).rejects.toThrow("账号已切换");
    expect(chatKit.instance.destroyed).toBe(true);
    await expect(chat.connect()).rejects.toThrow("账号已切换");
    expect(chatKit.instances).toHaveLength(1);
  });

  it("refuses to start when torn down while the session was fetched", async () => {
    const chat = newChat();
    const answer = deferred<ReturnType<typeof session>>();
    backend.handlers.contacts_session = () => answer.promise;
    const connecting = chat.connect();
    chat.teardown();
    answer.resolve(session());
    await expect(connecting).rejects.toThrow("账号已切换");
    expect(chatKit.instances).toHaveLength(0);
  });

  it("renews the token only for the same user, and reports a failed renewal", async () => {
    const chat = newChat();
    await chat.connect();
    backend.handlers.contacts_session = () => session("self");
    chatKit.instance.notify("tokenWillExpire", { second: 30 });
    await flush();
    backend.handlers.contacts_session = () => session("someone-else");
    chatKit.instance.notify("tokenWillExpire", { second: 30 });
    await flush();
    expect(chatKit.instance.callsOf("renewToken")).toEqual([["token-of-self"]]);
    backend.handlers.contacts_session = () => {
      throw "会话已过期";
    };
    chatKit.instance.notify("tokenWillExpire", { second: 30 });
    await flush();
    expect(errors).toEqual(["会话已过期"]);
  });

  it("logs out and destroys at the teardown, after which notices change nothing", async () => {
    const chat = newChat();
    await chat.connect();
    const instance = chatKit.instance;
    chat.teardown();
    expect(instance.callsOf("logout")).toHaveLength(1);
    expect(instance.destroyed).toBe(true);
    instance.notify("conversationTotalUnreadMessageCountUpdated", { totalUnreadMessageCount: 5 });
    expect(chat.unread.value).toBe(0);
  });
});

describe("conversations", () => {
  const conversation = { id: "peer", name: "Peer", type: 0 };
  const text = (id: string, timestamp: number, conversationID = "peer", conversationType = 0) => ({
    type: 1,
    message: id,
    messageID: id,
    timestamp,
    conversationID,
    conversationType,
    senderUserID: "peer",
  });

  it("merges received messages of the open conversation only; others only count as unread", async () => {
    const chat = newChat();
    chat.visible.value = true;
    await chat.open(conversation);
    const instance = chatKit.instance;
    instance.notify("messageReceived", { messageList: [text("m2", 2), text("x", 1, "other"), text("g", 1, "peer", 2)] });
    instance.notify("messageReceived", { messageList: [text("m1", 1)] });
    instance.notify("conversationTotalUnreadMessageCountUpdated", { totalUnreadMessageCount: 3 });
    expect(chat.messages.value.map((m) => m.messageID)).toEqual(["m1", "m2"]);
    expect(chat.unread.value).toBe(3);
    expect(instance.callsOf("clearConversationUnreadMessageCount")).toContainEqual(["peer", 0]);
  });

  it("fetches history from the oldest message shown, and drops a stale answer", async () => {
    const chat = newChat();
    await chat.connect();
    const instance = chatKit.instance;
    instance.history.set("0:peer", Array.from({ length: 40 }, (_, i) => text(`h${i}`, 100 + i)));
    await chat.open(conversation);
    expect(chat.older.value).toBe(true);
    await chat.loadHistory(true);
    expect(instance.callsOf("queryHistoryMessage")[1]![2]).toMatchObject({
      count: 40,
      reverse: true,
      mode: 0,
      nextMessage: { messageID: "h0" },
    });

    const late = deferred<{ messageList: never[] }>();
    const answer = instance.queryHistoryMessage;
    instance.queryHistoryMessage = (id, ...rest) => (id === "peer" ? late.promise : answer(id, ...rest));
    const stale = chat.loadHistory(true);
    await flush();
    const opening = chat.open({ id: "other", name: "Other", type: 0 });
    late.resolve({ messageList: [text("late", 1)] as never[] });
    await Promise.all([stale, opening]);
    expect(chat.target.value?.id).toBe("other");
    expect(chat.messages.value).toEqual([]);
  });

  it("keeps a history answer that arrives after the panel closed while the conversation stays open", async () => {
    const chat = newChat();
    chat.visible.value = true;
    await chat.connect();
    const late = deferred<{ messageList: never[] }>();
    chatKit.instance.queryHistoryMessage = () => late.promise;
    const opening = chat.open(conversation);
    chat.visible.value = false;
    late.resolve({ messageList: [text("kept", 1)] as never[] });
    await opening;
    expect(chat.messages.value.map((m) => m.messageID)).toEqual(["kept"]);
  });

  it("sends trimmed text once at a time and merges the sent message", async () => {
    const chat = newChat();
    await chat.open(conversation);
    const [first, second] = await Promise.all([chat.send("  hi  "), chat.send("again")]);
    expect([first, second]).toEqual([true, false]);
    expect(chatKit.instance.callsOf("sendMessage")).toEqual([[{ type: 1, message: "hi" }, "peer", 0, { priority: 1 }]]);
    expect(chat.messages.value.map((m) => m.message)).toEqual(["hi"]);
  });

  it("gives up a send at its limit, frees the next one, and still shows a message confirmed later", async () => {
    const chat = newChat();
    await chat.open(conversation);
    const late = deferred<{ message: ReturnType<typeof text> }>();
    chatKit.instance.sendMessage = () => late.promise;
    vi.useFakeTimers();
    try {
      const sending = chat.send("hi");
      const outcome = expect(sending).rejects.toThrow("请求失败，请重试");
      await vi.advanceTimersByTimeAsync(SEND_LIMIT_MS);
      await outcome;
      expect(chat.sending.value).toBe(false);
      late.resolve({ message: text("hi", 5) });
      await vi.advanceTimersByTimeAsync(0);
      expect(chat.messages.value.map((m) => m.messageID)).toEqual(["hi"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("ignores a sent message, an unread total and a list of the wrong shape, and says so", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const chat = newChat();
    await chat.open(conversation);
    const instance = chatKit.instance;
    instance.sendMessage = async () => ({ message: { ...text("sent", 5), senderUserID: 5 } as never });
    // Nothing confirms that it was sent.
    await expect(chat.send("hi")).rejects.toThrow("请求失败，请重试");
    instance.notify("conversationTotalUnreadMessageCountUpdated", { totalUnreadMessageCount: "3" as never });
    instance.notify("messageReceived", { messageList: "m1" as never });
    instance.queryConversationList = async () => ({ conversationList: null as never });
    await chat.loadConversations();
    expect(chat.messages.value).toEqual([]);
    expect(chat.unread.value).toBe(0);
    expect(chat.conversations.value).toEqual([]);
    expect(warn).toHaveBeenCalledTimes(4);
    warn.mockRestore();
  });

  it("pages conversations from the last row and keeps people and groups only", async () => {
    const chat = newChat();
    await chat.connect();
    const instance = chatKit.instance;
    instance.conversations = Array.from({ length: 150 }, (_, i) => ({
      conversationID: `c${i}`,
      conversationName: i === 0 ? "" : `name ${i}`,
      conversationAlias: i === 1 ? "alias" : "",
      type: i === 2 ? 1 : i % 3 === 0 ? 2 : 0,
    }));
    await chat.loadConversations();
    expect(instance.callsOf("queryConversationList").map(([config]) => (config as { nextConversation?: { conversationID: string } }).nextConversation?.conversationID)).toEqual([undefined, "c99"]);
    expect(chat.conversations.value).toHaveLength(149);
    expect(chat.conversations.value.slice(0, 2)).toEqual([
      { id: "c0", name: "c0", type: 2 },
      { id: "c1", name: "alias", type: 0 },
    ]);
  });

  it("pages by what the kit sent, also when the check left some of it out", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const chat = newChat();
    await chat.connect();
    const instance = chatKit.instance;
    // Wrong shapes in the first page, its last row among them.
    const wrong = new Set([50, 99]);
    instance.conversations = Array.from({ length: 150 }, (_, i) => ({
      conversationID: `c${i}`,
      conversationName: (wrong.has(i) ? 7 : `name ${i}`) as string,
      type: 0,
    }));
    await chat.loadConversations();
    expect(
      instance
        .callsOf("queryConversationList")
        .map(([config]) => (config as { nextConversation?: { conversationID: string } }).nextConversation?.conversationID),
    ).toEqual([undefined, "c99"]);
    expect(chat.conversations.value).toHaveLength(148);
    expect(chat.conversations.value.at(-1)).toEqual({ id: "c149", name: "name 149", type: 0 });

    // A full page of history with one message of the wrong shape: there is more to fetch.
    instance.history.set(
      "0:peer",
      Array.from({ length: 40 }, (_, i) => (i === 20 ? ({ ...text(`h${i}`, 100 + i), timestamp: "late" } as never) : text(`h${i}`, 100 + i))),
    );
    await chat.open(conversation);
    expect(chat.messages.value).toHaveLength(39);
    expect(chat.older.value).toBe(true);
    expect(warn).toHaveBeenCalledTimes(3);
    warn.mockRestore();
  });

  it("pages groups by their flag until it is zero or repeats", async () => {
    const chat = newChat();
    await chat.connect();
    const instance = chatKit.instance;
    const group = (id: string, alias = "") => ({ baseInfo: { groupID: id, groupName: `group ${id}` }, groupAlias: alias });
    instance.groupPages = [
      { groupList: [group("a", "A!")], nextFlag: 5 },
      { groupList: [], nextFlag: 0 },
      { groupList: [], nextFlag: 0 },
      { groupList: [], nextFlag: 0 },
      { groupList: [], nextFlag: 0 },
      { groupList: [group("b")], nextFlag: 5 },
    ];
    await chat.loadGroups();
    expect(instance.callsOf("queryGroupList").map(([, config]) => (config as { nextFlag: number }).nextFlag)).toEqual([0, 5]);
    expect(chat.groups.value).toEqual([
      { id: "a", name: "A!", type: 2 },
      { id: "b", name: "group b", type: 2 },
    ]);
  });
});
