import { mount, type VueWrapper } from "@vue/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import FriendsPanel from "~/components/FriendsPanel.vue";
import { useAppState } from "~/composables/state";
import { SEND_LIMIT_MS } from "~/composables/contactsChat";
import { setChatKitLoader } from "~/lib/chat-kit";
import type { ContactsProfile } from "~/lib/types";
import { deferred, fakeChatKit, type FakeChat } from "./fake-chat-kit";
import { installFakeBackend, type FakeBackend } from "./fake-backend";
import { layOut, ROW_LAYOUT } from "./row-layout";

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

interface Request {
  action: string;
  page?: number;
  name?: string;
  id?: number;
}

let backend: FakeBackend;
let chatKit: FakeChat;
let wrapper: VueWrapper | undefined;
let people: Record<string, (request: Request) => unknown>;

const person = (id: number, name: string, extra: Record<string, unknown> = {}) => ({ id, nickname: name, ...extra });

beforeEach(() => {
  chatKit = fakeChatKit();
  setChatKitLoader(async () => chatKit.kit);
  people = {
    friends: () => ({ list: [person(1, "Alice", { tx_im_user_id: "im-alice" }), person(2, "Bob")], total: 2 }),
    following: () => ({ list: [person(1, "Alice")] }),
    search: () => ({ list: [] }),
    follow: () => null,
    chatPeer: () => ({ tx_im_user_id: "im-bob" }),
  };
  backend = installFakeBackend({
    contacts_directory: ({ request }) => people[(request as Request).action]!(request as Request),
    contacts_session: () => ({ zim_app_id: 7, zim_token: "t", tx_im_user_id: "me" }),
  });
  useAppState().value = {
    status: "SignedIn",
    user: { id: "u", username: "u", admin: false, displayName: "Display", profilePictureObjectId: "pic" },
    umuState: "NotNeeded",
  };
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  setChatKitLoader(undefined);
});

async function openPanel(profile: ContactsProfile | null = { id: 99, name: "Me", avatar: "" }) {
  wrapper = mount(FriendsPanel, { props: { profile }, attachTo: document.body });
  await wrapper.get('button[aria-label="好友和聊天"]').trigger("click");
  await flush();
  return wrapper;
}

const button = (w: VueWrapper, label: string) => w.findAll("button").find((b) => b.text().trim() === label)!;
// A person's row shows the initial before the name.
const personRow = (w: VueWrapper, name: string) =>
  w.findAll('[data-test="rows"] button').find((b) => b.text().trim() === name.charAt(0) + name)!;
const requests = (action: string) =>
  backend.callsOf("contacts_directory").map((a) => a.request as Request).filter((r) => r.action === action);

async function searchFor(w: VueWrapper, text: string) {
  await w.get('button[aria-label="添加好友"]').trigger("click");
  await flush();
  await w.get('input[aria-label="搜索"]').setValue(text);
  await w.get("form").trigger("submit");
  await flush();
}

describe("the panel", () => {
  it("opens on the friends, asks for a profile refresh, connects the chat, and closes on Escape", async () => {
    const w = await openPanel();
    expect(w.emitted("refreshProfile")).toHaveLength(1);
    expect(w.get('[data-test="rows"]').text()).toContain("Alice");
    expect(w.get('[data-test="friend-count"]').text()).toBe("2");
    expect(w.text()).toContain("托凡 ID · 99");
    expect(document.activeElement?.getAttribute("aria-label")).toBe("收起好友栏");
    expect(chatKit.instances).toHaveLength(1);

    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await flush();
    expect(w.get('[data-test="friends-panel"]').isVisible()).toBe(false);
    expect(document.activeElement?.getAttribute("aria-label")).toBe("好友和聊天");
  });

  it("shows a failed list with the native text and retries it", async () => {
    let fail = true;
    people.friends = () => {
      if (fail) throw "托凡服务暂时不可用";
      return { list: [person(1, "Alice")] };
    };
    const w = await openPanel();
    expect(w.get('[data-test="error"]').text()).toBe("托凡服务暂时不可用");
    expect(chatKit.instances).toHaveLength(0);
    fail = false;
    await button(w, "重试").trigger("click");
    await flush();
    expect(w.find('[data-test="error"]').exists()).toBe(false);
    expect(w.text()).toContain("Alice");
  });

  it("shows the unread total on the trigger, capped at 99+", async () => {
    const w = await openPanel();
    chatKit.instance.notify("conversationTotalUnreadMessageCountUpdated", { totalUnreadMessageCount: 120 });
    await flush();
    expect(w.get('[data-test="unread"]').text()).toBe("99+");
  });

  it.each([3.7, -2, Number.POSITIVE_INFINITY])("keeps the last whole unread total over a total of %s", async (total) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const w = await openPanel();
    chatKit.instance.notify("conversationTotalUnreadMessageCountUpdated", { totalUnreadMessageCount: 2 });
    chatKit.instance.notify("conversationTotalUnreadMessageCountUpdated", { totalUnreadMessageCount: total });
    await flush();
    expect(w.get('[data-test="unread"]').text()).toBe("2");
    vi.restoreAllMocks();
  });

  it.each([
    ["friends", () => ({ list: [] }), "暂无互相关注的好友。"],
    ["add", () => ({ list: [] }), "输入昵称查找托凡用户。"],
  ])("shows the empty state of %s", async (tab, answer, text) => {
    people.friends = answer;
    const w = await openPanel();
    if (tab === "add") await w.get('button[aria-label="添加好友"]').trigger("click");
    await flush();
    expect(w.get('[data-test="rows"]').text()).toBe(text);
  });
});

describe("search and follow", () => {
  it("lists results without the user's own profile and marks friends and followed people", async () => {
    people.search = () => ({
      list: [person(99, "Me"), person(1, "Alice"), person(3, "Carol"), person(4, "Dan")],
    });
    people.following = () => ({ list: [person(1, "Alice"), person(3, "Carol")] });
    const w = await openPanel();
    await searchFor(w, "  a ");
    expect(requests("search")).toEqual([{ action: "search", page: 1, name: "a" }]);
    const rows = w.get('[data-test="rows"]').text();
    expect(rows).not.toContain("Me");
    expect(rows).toContain("Alice已是好友");
    expect(rows).toContain("Carol已关注");
    expect(rows).toContain("Dan关注");
  });

  it("lists each person once, in one page and across pages of results", async () => {
    people.search = ({ page }) =>
      page === 1
        ? { list: [...Array.from({ length: 17 }, (_, i) => person(100 + i, `Extra ${i}`)), person(3, "Carol"), person(4, "Dan"), person(3, "Carol")] }
        : { list: [person(4, "Dan 2"), person(5, "Eve")] };
    const w = await openPanel();
    await searchFor(w, "a");
    await button(w, "更多用户").trigger("click");
    await flush();
    const names = () => w.findAll('[data-test="rows"] span.truncate').map((s) => s.text()).filter((name) => !name.startsWith("Extra"));
    expect(names()).toEqual(["Carol", "Dan 2", "Eve"]);
  });

  it("drops an answer when the text changed meanwhile", async () => {
    const answer = deferred<unknown>();
    people.search = () => answer.promise;
    const w = await openPanel();
    await searchFor(w, "old");
    await w.get('input[aria-label="搜索"]').setValue("new");
    answer.resolve({ list: [person(5, "Eve")] });
    await flush();
    expect(w.get('[data-test="rows"]').text()).toBe("输入昵称查找托凡用户。");
  });

  it("follows someone not yet followed, then reloads the friends", async () => {
    people.search = () => ({ list: [person(3, "Carol")] });
    const w = await openPanel();
    await searchFor(w, "c");
    const friendLoads = requests("friends").length;
    await button(w, "关注").trigger("click");
    await flush();
    expect(requests("follow")).toEqual([{ action: "follow", id: 3 }]);
    expect(requests("friends").length).toBeGreaterThan(friendLoads);
    expect(w.get('[data-test="rows"]').text()).toContain("Carol已关注");
  });

  it("sends no follow for someone whom another device followed meanwhile", async () => {
    people.search = () => ({ list: [person(3, "Carol")] });
    const w = await openPanel();
    await searchFor(w, "c");
    people.following = () => ({ list: [person(3, "Carol")] });
    await button(w, "关注").trigger("click");
    await flush();
    expect(requests("follow")).toEqual([]);
    expect(w.get('[data-test="rows"]').text()).toContain("Carol已关注");
  });

  it("fetches a friends list of full pages until a short one, at most fifty pages", async () => {
    people.friends = ({ page }) => ({ list: Array.from({ length: 100 }, (_, i) => person(page! * 1000 + i + 1, "p")) });
    await openPanel();
    expect(requests("friends").map((r) => r.page)).toEqual(Array.from({ length: 50 }, (_, i) => i + 1));
  });
});

describe("chat", () => {
  it("opens a person's chat through the chat id of the list, or asks for one", async () => {
    const w = await openPanel();
    await personRow(w, "Bob").trigger("click");
    await flush();
    expect(requests("chatPeer")).toEqual([{ action: "chatPeer", id: 2 }]);
    expect(w.get('[data-test="conversation-name"]').text()).toBe("Bob");
    expect(chatKit.instance.callsOf("queryHistoryMessage")[0]!.slice(0, 2)).toEqual(["im-bob", 0]);

    await w.get('button[aria-label="返回好友栏"]').trigger("click");
    await flush();
    await personRow(w, "Alice").trigger("click");
    await flush();
    expect(requests("chatPeer")).toHaveLength(1);
    expect(chatKit.instance.callsOf("queryHistoryMessage")[1]!.slice(0, 2)).toEqual(["im-alice", 0]);
  });

  it("fails without a chat id", async () => {
    people.chatPeer = () => ({ tx_im_user_id: " " });
    const w = await openPanel();
    await personRow(w, "Bob").trigger("click");
    await flush();
    expect(w.get('[data-test="error"]').text()).toBe("无法取得托凡会话");
  });

  it("sends on Enter, but not with Shift, while composing, or on key repeat", async () => {
    const w = await openPanel();
    await personRow(w, "Alice").trigger("click");
    await flush();
    const composer = w.get('textarea[aria-label="消息内容"]');
    await composer.setValue("hello");
    for (const init of [{ shiftKey: true }, { isComposing: true }, { keyCode: 229 }, { repeat: true }]) {
      composer.element.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ...init }));
    }
    await flush();
    expect(chatKit.instance.callsOf("sendMessage")).toEqual([]);
    composer.element.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await flush();
    expect(chatKit.instance.callsOf("sendMessage")).toHaveLength(1);
    expect((composer.element as HTMLTextAreaElement).value).toBe("");
    expect(w.get('[data-test="feed"]').text()).toContain("hello");
  });

  it.each([
    ["is refused", () => Promise.reject(new Error("发送失败"))],
    ["never settles", () => new Promise<never>(() => {})],
    ["answers with nothing", () => Promise.resolve(undefined as never)],
    ["answers without a message", () => Promise.resolve({})],
    ["answers with a malformed message", () => Promise.resolve({ message: { type: 1, messageID: 7 } as never })],
  ])("keeps the text and shows the error line when a send %s, and sends again", async (_name, answer) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const w = await openPanel();
    await personRow(w, "Alice").trigger("click");
    await flush();
    const working = chatKit.instance.sendMessage;
    chatKit.instance.sendMessage = answer as typeof working;
    vi.useFakeTimers();
    try {
      const composer = w.get('textarea[aria-label="消息内容"]');
      await composer.setValue("hello");
      await w.get("form").trigger("submit");
      await vi.advanceTimersByTimeAsync(SEND_LIMIT_MS);
      expect((composer.element as HTMLTextAreaElement).value).toBe("hello");
      expect(w.get('[data-test="error"]').text()).toMatch(/^(发送失败|请求失败，请重试)$/);
      expect(button(w, "发送").attributes("disabled")).toBeUndefined();
      expect(w.get('[data-test="feed"]').text()).not.toContain("hello");

      chatKit.instance.sendMessage = working;
      await w.get("form").trigger("submit");
      await vi.advanceTimersByTimeAsync(0);
      expect((composer.element as HTMLTextAreaElement).value).toBe("");
      expect(w.find('[data-test="error"]').exists()).toBe(false);
      expect(w.get('[data-test="feed"]').text()).toContain("hello");
    } finally {
      vi.useRealTimers();
      vi.restoreAllMocks();
    }
  });

  it("shows the error line, not a hung send, over a kit that never answers", async () => {
    const w = await openPanel();
    await personRow(w, "Alice").trigger("click");
    await flush();
    chatKit.instance.sendMessage = () => new Promise<never>(() => {});
    vi.useFakeTimers();
    try {
      await w.get('textarea[aria-label="消息内容"]').setValue("hello");
      await w.get("form").trigger("submit");
      await vi.advanceTimersByTimeAsync(SEND_LIMIT_MS - 1);
      expect(button(w, "发送中…").exists()).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      expect(w.get('[data-test="error"]').text()).toBe("请求失败，请重试");
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows a message of another conversation only as unread", async () => {
    const w = await openPanel();
    await personRow(w, "Alice").trigger("click");
    await flush();
    chatKit.instance.notify("messageReceived", {
      messageList: [{ type: 1, message: "elsewhere", messageID: "x", conversationID: "im-bob", conversationType: 0, timestamp: 1 }],
    });
    chatKit.instance.notify("conversationTotalUnreadMessageCountUpdated", { totalUnreadMessageCount: 1 });
    await flush();
    expect(w.get('[data-test="feed"]').text()).not.toContain("elsewhere");
    expect(w.get('[data-test="unread"]').text()).toBe("1");
  });

  it("logs out and destroys the kit when the panel goes", async () => {
    const w = await openPanel();
    const instance = chatKit.instance;
    w.unmount();
    wrapper = undefined;
    expect(instance.loggedOut).toBe(true);
    expect(instance.destroyed).toBe(true);
  });
});

// The kit's records are outside data: one of the wrong shape must not take the panel (and the page) down.
describe("what the kit hands over", () => {
  const conversation = (conversationID: string, extra: Record<string, unknown> = {}) => ({
    conversationID,
    conversationName: conversationID.toUpperCase(),
    type: 0,
    ...extra,
  });
  const group = (groupID: string, extra: Record<string, unknown> = {}) => ({
    baseInfo: { groupID, groupName: groupID.toUpperCase(), ...extra },
  });
  const message = (messageID: string, timestamp: unknown, extra: Record<string, unknown> = {}) => ({
    type: 1,
    message: messageID,
    messageID,
    senderUserID: "im-alice",
    conversationID: "im-alice",
    conversationType: 0,
    timestamp,
    ...extra,
  });
  const rowNames = (w: VueWrapper) => w.findAll('[data-test="rows"] button span.truncate').map((s) => s.text());
  const feed = (w: VueWrapper) => w.findAll('[data-test="message"]').map((m) => m.text().replace(/^./, ""));

  let warnings: unknown[][];
  beforeEach(() => {
    warnings = [];
    vi.spyOn(console, "warn").mockImplementation((...args) => void warnings.push(args));
    return () => vi.restoreAllMocks();
  });

  it.each([
    ["a conversation named by a number", conversation("bad", { conversationName: 7 })],
    ["a conversation named null", conversation("bad", { conversationName: null })],
    ["a conversation whose alias is a number", conversation("bad", { conversationAlias: 7 })],
  ])("leaves out %s", async (_name, bad) => {
    const w = await openPanel();
    chatKit.instance.conversations = [conversation("a"), bad, conversation("b")];
    await button(w, "会话").trigger("click");
    await flush();
    expect(rowNames(w)).toEqual(["A", "B"]);
    expect(warnings).toHaveLength(1);
  });

  it.each([
    ["a group named by a number", group("bad", { groupName: 7 })],
    ["a group named null", group("bad", { groupName: null })],
  ])("leaves out %s", async (_name, bad) => {
    const w = await openPanel();
    chatKit.instance.groupPages = [{ groupList: [group("g1"), bad as never, group("g2")], nextFlag: 0 }];
    await button(w, "群组").trigger("click");
    await flush();
    expect(rowNames(w)).toEqual(["G1", "G2"]);
    expect(warnings).toHaveLength(1);
  });

  it.each([
    ["a sender id that is a number", { senderUserID: 7 }],
    ["a sender id that is an object", { senderUserID: { id: "im-alice" } }],
    ["a timestamp that is not a number", { timestamp: "yesterday" }],
    ["a timestamp that is NaN", { timestamp: Number.NaN }],
    ["a timestamp past the last date", { timestamp: 1e300 }],
    ["a timestamp before the first date", { timestamp: -8.64e15 - 1 }],
  ])("leaves out a message with %s, in the history and when received", async (_name, wrong) => {
    const w = await openPanel();
    chatKit.instance.history.set("0:im-alice", [message("m3", 3), message("bad", 2, wrong), message("m1", 1)] as never);
    await personRow(w, "Alice").trigger("click");
    await flush();
    expect(feed(w)).toEqual(["m1", "m3"]);
    chatKit.instance.notify("messageReceived", { messageList: [message("late", 4, wrong), message("m2", 2)] as never });
    await flush();
    expect(feed(w)).toEqual(["m1", "m2", "m3"]);
    expect(warnings).toHaveLength(2);
  });
});

describe("repeated conversations", () => {
  const conversation = (conversationID: string, conversationName = conversationID) => ({ conversationID, conversationName, type: 0 });
  const rowNames = (w: VueWrapper) => w.findAll('[data-test="rows"] button span.truncate').map((s) => s.text());
  const filler = Array.from({ length: 100 }, (_, i) => conversation(`c${i}`, `Q${i}`));

  // Seven rows of three conversations; a later record of one tells its newest name.
  it.each([
    ["in one page", [[conversation("P1"), conversation("P2"), conversation("P3"), conversation("P2"), conversation("P3"), conversation("P3"), conversation("P2", "P2 renamed")]]],
    ["across pages", [[conversation("P1"), conversation("P2"), conversation("P3"), ...filler.slice(3)], [conversation("P2"), conversation("P3"), conversation("P3"), conversation("P2", "P2 renamed")]]],
  ])("lists each conversation once %s, also through a search and its clearing", async (_name, pages) => {
    const w = await openPanel();
    let page = 0;
    chatKit.instance.queryConversationList = async () => ({ conversationList: pages[page++] ?? [] });
    await button(w, "会话").trigger("click");
    await flush();
    const expected = ["P1", "P2 renamed", "P3"];
    const shown = () => rowNames(w).filter((name) => name.startsWith("P"));
    expect(shown()).toEqual(expected);
    const search = w.get('input[aria-label="搜索"]');
    for (const text of ["P", "P3", "none", "P", ""]) {
      await search.setValue(text);
      await flush();
      expect(shown()).toEqual(expected.filter((name) => name.includes(text)));
    }
  });

  it("lists each group once", async () => {
    const w = await openPanel();
    const group = (groupID: string, groupName = groupID) => ({ baseInfo: { groupID, groupName } });
    chatKit.instance.groupPages = [
      { groupList: [group("G1"), group("G2"), group("G1")], nextFlag: 1 },
      { groupList: [group("G2", "G2 renamed"), group("G1")], nextFlag: 0 },
    ];
    await button(w, "群组").trigger("click");
    await flush();
    expect(rowNames(w)).toEqual(["G1", "G2 renamed"]);
    await w.get('input[aria-label="搜索"]').setValue("G2");
    await flush();
    await w.get('input[aria-label="搜索"]').setValue("");
    await flush();
    expect(rowNames(w)).toEqual(["G1", "G2 renamed"]);
  });
});

describe("long lists", () => {
  const { BOX, PITCH } = ROW_LAYOUT;
  const rowNames = (w: VueWrapper) => w.findAll('[data-test="rows"] button span.truncate').map((s) => s.text());
  const box = (w: VueWrapper) => w.get<HTMLElement>('[data-test="rows"]').element;
  async function scrollTo(w: VueWrapper, row: number) {
    box(w).scrollTop = 40 + row * PITCH;
    box(w).dispatchEvent(new Event("scroll"));
    await flush();
  }
  afterEach(() => vi.restoreAllMocks());

  it("makes only the conversations in and near view, follows a scroll and searches them all", async () => {
    layOut();
    const w = await openPanel();
    chatKit.instance.conversations = Array.from({ length: 10_000 }, (_, i) => ({ conversationID: `c${i}`, conversationName: `Talk ${i}`, type: 0 }));
    await button(w, "会话").trigger("click");
    await flush();
    const first = rowNames(w);
    expect(first[0]).toBe("Talk 0");
    expect(first.length).toBeGreaterThanOrEqual(Math.ceil(BOX / PITCH));
    expect(first.length).toBeLessThan(40);
    const list = w.get<HTMLElement>('[data-rows="recent"]').element;
    expect(parseFloat(list.style.paddingBottom)).toBe((10_000 - first.length) * PITCH);

    await scrollTo(w, 5000);
    expect(rowNames(w)).toContain("Talk 5000");
    expect(rowNames(w).length).toBeLessThan(50);

    await w.get('input[aria-label="搜索"]').setValue("talk 9999");
    await flush();
    expect(rowNames(w)).toEqual(["Talk 9999"]);

    // A search whose one row is the first row, then cleared: the rows in view all come back.
    await w.get('input[aria-label="搜索"]').setValue("talk 0");
    await flush();
    expect(rowNames(w)).toEqual(["Talk 0"]);
    await w.get('input[aria-label="搜索"]').setValue("");
    await flush();
    expect(rowNames(w)).toEqual(first);
  });

  it("goes on following the list after a conversation was open", async () => {
    layOut();
    people.friends = ({ page }) => ({
      list: Array.from({ length: page! < 30 ? 100 : 0 }, (_, i) => person(page! * 100 + i, `Friend ${page! * 100 + i}`, { tx_im_user_id: `im-${i}` })),
    });
    const w = await openPanel();
    expect(w.get('[data-test="friend-count"]').text()).toBe("2900");
    expect(w.findAll('[data-rows="friends"] > *').length).toBeLessThan(40);
    await personRow(w, "Friend 100").trigger("click");
    await flush();
    await w.get('button[aria-label="返回好友栏"]').trigger("click");
    await flush();
    await scrollTo(w, 2000);
    const names = w.findAll('[data-rows="friends"] button span.truncate').map((s) => s.text());
    expect(names).toContain("Friend 2100");
    expect(names.length).toBeLessThan(50);
  });

  it("brings no more of one outsized friends page into the panel than a whole list of full pages", async () => {
    people.friends = () => ({ list: Array.from({ length: 95_000 }, (_, i) => person(i + 1, `Friend ${i + 1}`)) });
    const w = await openPanel();
    expect(w.get('[data-test="friend-count"]').text()).toBe("5000");
    expect(w.findAll('[data-rows="friends"] > *').length).toBeLessThan(40);
  });
});
