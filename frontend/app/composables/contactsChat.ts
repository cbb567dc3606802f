// The contacts panel's chat: one connection to the messaging kit for as long as the panel exists, the open
// conversation and its history, the conversation and group lists, and the unread total.
import { ref, shallowRef } from "vue";
import { invoke } from "~/lib/bridge";
import { loadChatKit, type CheckedChatInstance } from "~/lib/chat-kit";
import { REQUEST_FAILED, mergeMessages, withinTime, type ChatMessage } from "~/lib/contacts";

export interface Conversation {
  id: string;
  name: string;
  // 0 for a person, 2 for a group.
  type: number;
}

const PAGE = 100;
const HISTORY_PAGE = 40;
// How long a send may take before the composer is given back with its text.
export const SEND_LIMIT_MS = 15_000;

const sameConversation = (a: Conversation | undefined, b: Conversation | undefined) =>
  !!a && !!b && a.id === b.id && a.type === b.type;

// Rows by conversation: a later record of one already listed replaces it in its place, so that a kit that
// repeats a conversation (within a page or across pages) still lists it once, as it last told it.
class Rows extends Map<string, Conversation> {
  add(row: Conversation) {
    this.set(`${row.type}:${row.id}`, row);
  }
}

export function useContactsChat(onError: (error: unknown) => void) {
  const target = ref<Conversation>();
  const messages = ref<ChatMessage[]>([]);
  // Lists of thousands of records, replaced whole: not made reactive row by row.
  const conversations = shallowRef<Conversation[]>([]);
  const groups = shallowRef<Conversation[]>([]);
  const unread = ref(0);
  const self = ref("");
  const visible = ref(false);
  const older = ref(false);
  const sending = ref(false);
  const instance = shallowRef<CheckedChatInstance>();

  let connecting: Promise<CheckedChatInstance> | undefined;
  // The instance that is still logging in.
  let pending: CheckedChatInstance | undefined;
  let alive = true;
  let historyRequests = 0;

  class Gone extends Error {
    constructor() {
      super("账号已切换");
    }
  }

  function current(kit: CheckedChatInstance) {
    return alive && (instance.value === kit || pending === kit);
  }

  function clearUnread(conversation: Conversation) {
    instance.value?.clearConversationUnreadMessageCount(conversation.id, conversation.type).catch(() => {});
  }

  function listen(kit: CheckedChatInstance) {
    kit.on("tokenWillExpire", () => {
      invoke("contacts_session")
        .then((session) => {
          if (current(kit) && session.tx_im_user_id === self.value) return kit.renewToken(session.zim_token);
        })
        .catch((error) => {
          if (current(kit)) onError(error);
        });
    });
    kit.on("messageReceived", ({ messageList }) => {
      const open = target.value;
      if (!current(kit) || !open) return;
      const mine = messageList.filter((m) => m.conversationID === open.id && m.conversationType === open.type);
      if (!mine.length) return;
      messages.value = mergeMessages(messages.value, mine);
      if (visible.value) clearUnread(open);
    });
    kit.on("conversationTotalUnreadMessageCountUpdated", ({ totalUnreadMessageCount }) => {
      if (current(kit)) unread.value = totalUnreadMessageCount;
    });
    kit.on("conversationChanged", () => {
      if (current(kit) && visible.value && !target.value) loadConversations().catch(() => {});
    });
  }

  async function login(): Promise<CheckedChatInstance> {
    const session = await invoke("contacts_session");
    const kitModule = await loadChatKit();
    if (!alive) throw new Gone();
    const appID = Number(session.zim_app_id);
    const kit = Number.isFinite(appID) && appID > 0 ? kitModule.create({ appID }) : null;
    if (!kit) throw new Error("无法初始化托凡消息服务");
    self.value = session.tx_im_user_id;
    pending = kit;
    listen(kit);
    try {
      await kit.login(session.tx_im_user_id, {
        token: session.zim_token,
        userName: "",
        customStatus: "",
        customStatusDuration: 0,
        isOfflineLogin: false,
      });
    } catch (error) {
      if (pending === kit) {
        pending = undefined;
        kit.destroy();
      }
      throw error;
    }
    // Torn down while logging in: the teardown has already ended this instance.
    if (!alive) throw new Gone();
    pending = undefined;
    instance.value = kit;
    return kit;
  }

  // At most one attempt in flight; a failed one is forgotten so that the next use retries.
  function connect(): Promise<CheckedChatInstance> {
    if (!alive) return Promise.reject(new Gone());
    connecting ??= login().catch((error) => {
      connecting = undefined;
      throw error;
    });
    return connecting;
  }

  async function loadConversations() {
    const kit = await connect();
    const rows = new Rows();
    let cursor: Parameters<CheckedChatInstance["queryConversationList"]>[0]["nextConversation"];
    for (;;) {
      const { conversationList: page, received, last } = await kit.queryConversationList({
        count: PAGE,
        nextConversation: cursor,
      });
      for (const c of page) {
        if (c.type === 0 || c.type === 2) {
          rows.add({ id: c.conversationID, name: c.conversationAlias || c.conversationName || c.conversationID, type: c.type });
        }
      }
      // By the page as the kit sent it: a row left out by the check still filled its place.
      if (received < PAGE || !last || (cursor && last.conversationID === cursor.conversationID)) break;
      cursor = last;
    }
    if (current(kit)) conversations.value = [...rows.values()];
  }

  async function loadGroups() {
    const kit = await connect();
    const rows = new Rows();
    let flag = 0;
    for (;;) {
      const { groupList, nextFlag } = await kit.queryGroupList(PAGE, { nextFlag: flag, userIDs: [] });
      for (const g of groupList) {
        rows.add({ id: g.baseInfo.groupID, name: g.groupAlias || g.baseInfo.groupName || g.baseInfo.groupID, type: 2 });
      }
      if (!nextFlag || nextFlag === flag) break;
      flag = nextFlag;
    }
    if (current(kit)) groups.value = [...rows.values()];
  }

  // The newest page of the open conversation, or the page before the oldest message shown.
  async function loadHistory(earlier = false) {
    const conversation = target.value;
    if (!conversation) return;
    const request = ++historyRequests;
    const kit = await connect();
    const { messageList, received } = await kit.queryHistoryMessage(conversation.id, conversation.type, {
      count: HISTORY_PAGE,
      reverse: true,
      mode: 0,
      nextMessage: earlier ? messages.value[0] : undefined,
    });
    if (!current(kit) || request !== historyRequests || !sameConversation(target.value, conversation)) return;
    messages.value = mergeMessages(messages.value, messageList);
    older.value = received === HISTORY_PAGE;
    if (visible.value) clearUnread(conversation);
  }

  function open(conversation: Conversation) {
    target.value = conversation;
    messages.value = [];
    older.value = false;
    return loadHistory();
  }

  function close() {
    target.value = undefined;
    messages.value = [];
    older.value = false;
  }

  async function send(text: string) {
    const conversation = target.value;
    if (sending.value || !conversation || !text.trim()) return false;
    sending.value = true;
    try {
      const attempt = (async () => {
        const kit = await connect();
        const { message } = await kit.sendMessage({ type: 1, message: text.trim() }, conversation.id, conversation.type, {
          priority: 1,
        });
        // An answer without a message confirms nothing: the text stays to be sent again.
        if (!message) throw new Error(REQUEST_FAILED);
        // Also after the limit: a message the kit confirms late was sent, and is shown.
        if (current(kit) && sameConversation(target.value, conversation)) {
          messages.value = mergeMessages(messages.value, [message]);
        }
      })();
      await withinTime(attempt, SEND_LIMIT_MS);
      return true;
    } finally {
      sending.value = false;
    }
  }

  // After this every late answer is dropped and nothing can bring the connection back.
  function teardown() {
    alive = false;
    historyRequests++;
    for (const kit of [instance.value, pending]) {
      kit?.logout();
      kit?.destroy();
    }
    instance.value = undefined;
    pending = undefined;
    connecting = undefined;
  }

  return {
    target,
    messages,
    conversations,
    groups,
    unread,
    self,
    visible,
    older,
    sending,
    connect,
    loadConversations,
    loadGroups,
    loadHistory,
    open,
    close,
    send,
    teardown,
  };
}

export type ContactsChat = ReturnType<typeof useContactsChat>;
