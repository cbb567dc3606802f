import { describe, expect, it } from "vitest";
import {
  fetchAllPeople,
  fetchPeoplePage,
  formatTimeLine,
  hasMorePages,
  mergeMessages,
  messageText,
  needsTimeLine,
  recordToPerson,
  unreadBadge,
  type ChatMessage,
  type PeoplePage,
} from "~/lib/contacts";
import { installFakeBackend } from "./fake-backend";

describe("people records", () => {
  it.each([
    ["friends take the followed id first", { concern_user_id: 7, id: 3, nickname: "阿" }, "friends", { id: 7, name: "阿" }],
    ["search takes the record's own id", { concern_user_id: 7, id: 3, nickname: "阿" }, "search", { id: 3, name: "阿" }],
    ["a numeric text id counts", { id: "42", username: "u" }, "following", { id: 42, name: "u" }],
    ["the remark wins over every other name", { id: 1, remark: "备注", nickname: "n", username: "u" }, "friends", { name: "备注" }],
    ["blank names fall through", { id: 1, remark: " ", nickname: "", nickName: "N" }, "friends", { name: "N" }],
    ["without any name the id stands", { id: 9 }, "friends", { name: "9" }],
    ["the chat id is trimmed", { id: 1, tx_im_user_id: " im1 " }, "friends", { imUserId: "im1" }],
    ["a blank chat id is none", { id: 1, tx_im_user_id: "  " }, "friends", { imUserId: undefined }],
    ["avatar_url before avatar", { id: 1, avatar_url: "https://a/1.png", avatar: "https://a/2.png" }, "friends", { avatar: "https://a/1.png" }],
    ["https in any case", { id: 1, avatar: "HTTPS://a/1.png" }, "friends", { avatar: "HTTPS://a/1.png" }],
    ["plain http is not shown", { id: 1, avatar: "http://a/1.png" }, "friends", { avatar: "" }],
    ["a data address is not shown", { id: 1, avatar: "data:image/png;base64,AA" }, "friends", { avatar: "" }],
  ] as const)("%s", (_name, record, action, expected) => {
    expect(recordToPerson(record, action)).toMatchObject(expected);
  });

  it.each([0, -3, "abc", 1.5, Number.MAX_SAFE_INTEGER + 2, null, undefined, "12abc"])(
    "leaves out a record with id %s",
    (id) => {
      expect(recordToPerson({ id, nickname: "x" }, "search")).toBeUndefined();
    },
  );
});

describe("pages", () => {
  it.each([
    [100, 100, 1, 100, false],
    [100, 100, 1, undefined, true],
    [100, 100, 1, 250, true],
    [100, 100, 3, 300, false],
    [99, 100, 1, undefined, false],
    [20, 20, 1, undefined, true],
  ])("%i records of %i on page %i with total %s: more %s", (count, size, page, total, more) => {
    expect(hasMorePages(count, size, page, total)).toBe(more);
  });

  it("reads a page from the contacts command, as an object or an array", async () => {
    const backend = installFakeBackend({
      contacts_directory: ({ request }) => {
        const r = request as { action: string; page: number };
        return r.page === 1 ? { list: { a: { id: 1 }, b: { id: 0 } }, total: 2 } : { list: [{ id: 5 }] };
      },
    });
    await expect(fetchPeoplePage("friends", 1)).resolves.toMatchObject({ people: [{ id: 1 }], more: false });
    await expect(fetchPeoplePage("search", 2, "x")).resolves.toMatchObject({ people: [{ id: 5 }] });
    expect(backend.callsOf("contacts_directory")).toEqual([
      { request: { action: "friends", page: 1, name: "" } },
      { request: { action: "search", page: 2, name: "x" } },
    ]);
  });

  it.each([
    ["friends", 95_000, 5_000],
    ["search", 95_000, 1_000],
    ["friends", 5_000, 5_000],
  ] as const)("takes from one %s page of %i records at most %i people, the first ones", async (action, records, kept) => {
    installFakeBackend({ contacts_directory: () => ({ list: Array.from({ length: records }, (_, i) => ({ id: i + 1 })) }) });
    const { people, more } = await fetchPeoplePage(action, 1, "x");
    expect(people).toHaveLength(kept);
    expect(people.at(-1)!.id).toBe(kept);
    expect(more).toBe(false);
  });

  it.each([{}, { list: null }, { list: "x" }, null])("refuses the answer %j", async (answer) => {
    installFakeBackend({ contacts_directory: () => answer });
    await expect(fetchPeoplePage("friends", 1)).rejects.toThrow("托凡返回的名单格式异常");
  });

  it("fetches all pages up to fifty, keeping each id once in its first place", async () => {
    const asked: number[] = [];
    const endless = async (_action: string, page: number): Promise<PeoplePage> => {
      asked.push(page);
      return { people: [{ id: page, name: `p${page}`, avatar: "" }, { id: 1, name: `one@${page}`, avatar: "" }], more: true };
    };
    const people = await fetchAllPeople("friends", endless);
    expect(asked).toHaveLength(50);
    expect(people[0]).toEqual({ id: 1, name: "one@50", avatar: "" });
    expect(people).toHaveLength(50);
  });
});

describe("chat feed", () => {
  const at = (iso: string) => new Date(iso).getTime();
  const message = (timestamp?: number, extra: Partial<ChatMessage> = {}): ChatMessage => ({ type: 1, timestamp, ...extra });

  it.each([
    ["the first message", undefined, at("2026-05-01T10:00:00"), true],
    ["two minutes later the same day", at("2026-05-01T10:00:00"), at("2026-05-01T10:02:00"), false],
    ["five minutes later", at("2026-05-01T10:00:00"), at("2026-05-01T10:05:00"), true],
    ["two minutes across midnight", at("2026-05-01T23:59:00"), at("2026-05-02T00:01:00"), true],
    ["after a message without a valid time", 0, at("2026-05-01T10:00:00"), true],
    ["a message without a valid time", at("2026-05-01T10:00:00"), 0, false],
  ])("time line before %s", (_name, previous, current, expected) => {
    expect(needsTimeLine(previous === undefined ? undefined : message(previous), message(current))).toBe(expected);
  });

  it("writes the time line in the Chinese date form with a 24-hour clock", () => {
    expect(formatTimeLine(at("2026-05-01T21:07:00"))).toBe("2026/05/01 21:07");
  });

  it.each([
    [1, "你好", "你好"],
    [11, undefined, "[图片]"],
    [12, undefined, "[文件]"],
    [13, undefined, "[语音]"],
    [14, undefined, "[视频]"],
    [31, undefined, "[消息已撤回]"],
    [2, "x", "[非文本消息]"],
  ])("a message of type %i reads %s", (type, text, label) => {
    expect(messageText({ type, message: text })).toBe(label);
  });

  it("merges by message id, else local id, sorted by time with a missing time first", () => {
    const shown = [message(20, { messageID: "a", message: "old" }), message(30, { localMessageID: "l1" })];
    const merged = mergeMessages(shown, [message(25, { messageID: "a", message: "new" }), message(undefined, { messageID: "b" })]);
    expect(merged.map((m) => m.messageID ?? m.localMessageID)).toEqual(["b", "a", "l1"]);
    expect(merged[1]!.message).toBe("new");
  });

  it.each([
    [0, "0"],
    [99, "99"],
    [100, "99+"],
  ])("an unread count of %i shows %s", (count, badge) => {
    expect(unreadBadge(count)).toBe(badge);
  });
});
