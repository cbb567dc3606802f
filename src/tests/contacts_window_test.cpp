// The contacts panel in the real window: it lists people from the fake contacts service, searches and
// follows, chats through a stand-in messaging kit, and shows long, repeated and outsized lists as a user can
// use them.
#include <boost/json.hpp>

#include "testing/contacts_window.h"

namespace {

namespace json = boost::json;

// A kit that answers at once and keeps what was sent on the window, for the test to read.
constexpr auto kStandInKit = R"(
  window.__sent = [];
  window.__PELLUM_TEST_CHAT_KIT__ = {
    create: ({ appID }) => ({
      on() {},
      async login() {},
      async renewToken() {},
      async queryConversationList() { return { conversationList: [] }; },
      async queryGroupList() { return { groupList: [], nextFlag: 0 }; },
      async queryHistoryMessage() { return { messageList: [] }; },
      async sendMessage(message, id, type) {
        window.__sent.push([appID, message.message, id, type]);
        return { message: { type: 1, message: message.message, messageID: "m" + window.__sent.length,
                            senderUserID: "im-1001", conversationID: id, conversationType: type,
                            timestamp: Date.now() } };
      },
      async clearConversationUnreadMessageCount() {},
      logout() {},
      destroy() {},
    }),
  };)";

class ContactsWindow : public fakes::ContactsWindowTest {
 protected:
  ContactsWindow() {
    // Bob is a friend; Björn and Carol are strangers.
    const auto bob = R"({"list":[{"id":1002,"nickname":"Bob","tx_im_user_id":"im-1002"}],"page":1})";
    for (const char* list : {"getUserFriendArr", "getUserConcernList"}) {
      contacts.script(list, {.body = fakes::contacts_answer(200, "ok", json::parse(bob))});
    }
  }

  // How many rows of the panel's lists are made.
  static int rows_made(fakes::WindowClient& client) {
    return std::stoi(client.run("return document.querySelectorAll('[data-test=rows] button').length"));
  }

  // Scrolls the panel's rows to the end and waits until the row reading `text` is there.
  static void scroll_to_end_for(fakes::WindowClient& client, const std::string& text) {
    client.run("const box = document.querySelector('[data-test=rows]'); box.scrollTop = box.scrollHeight;");
    until(client,
          "return [...document.querySelectorAll('[data-test=rows] button')].some((row) => "
          "row.textContent.trim()"
          ".endsWith(" +
              json::serialize(json::string(text)) + "))");
  }
};

TEST_F(ContactsWindow, ListsSearchesFollowsAndChats) {
  auto client = signed_in(kStandInKit);

  client.click("button[aria-label='好友和聊天']");
  until(client, "return document.querySelector('[data-test=rows]')?.textContent.includes('Bob') ?? false");
  EXPECT_EQ(content(client, "[data-test=friend-count]"), "1");
  until(client,
        "return document.querySelector('[data-test=friends-panel]').textContent.includes('托凡 ID · 1001')");

  // Search and follow a stranger; a name with markup stays text.
  client.click("button[aria-label='添加好友']");
  type(client, "[data-test=friends-panel] input[aria-label='搜索']", "r");
  client.click("[data-test=friends-panel] form button[type=submit]");
  until(client, "return document.querySelector('[data-test=rows]').textContent.includes('<b>Carol</b>')");
  EXPECT_EQ(client.run("return document.querySelector('[data-test=rows] b')"), "null");
  click_button(client, "[data-test=rows]", "关注");
  until(client, "return document.querySelector('[data-test=rows]').textContent.includes('已关注')");
  const auto follows = contacts.requests("/tq_api/userConcernAction");
  ASSERT_EQ(follows.size(), 1u);
  EXPECT_THAT(follows[0].body, testing::HasSubstr("1003"));
  painted(client);
  client.screenshot(fakes::built_program("contacts-panel.png"));

  // Chat with the friend through the stand-in kit.
  click_button(client, "[data-test=friends-panel] nav", "好友");
  until(client, "return document.querySelector('[data-test=rows]')?.textContent.includes('Bob') ?? false");
  click_button(client, "[data-test=rows]", "BBob");  // the initial, then the name
  client.wait_for("textarea[aria-label='消息内容']");
  EXPECT_EQ(content(client, "[data-test=conversation-name]"), "Bob");
  type(client, "textarea[aria-label='消息内容']", "你好，Bob");
  client.run(
      "document.querySelector(\"textarea[aria-label='消息内容']\")"
      ".dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))");
  until(client, "return document.querySelector('[data-test=feed]').textContent.includes('你好，Bob')");
  EXPECT_EQ(client.run("return window.__sent"), R"([[123456789,"你好，Bob","im-1002",0]])");
  painted(client);
  client.screenshot(fakes::built_program("contacts-chat.png"));
}

// Ten thousand conversations, three of them repeated: each shows once, under its last name, a search and
// its clearing leave no row behind and none missing, the end of the list scrolls into view with only the
// rows near it made, and a send that nothing confirms keeps its text.
TEST_F(ContactsWindow, ShowsLongListsOnceAndKeepsAnUnconfirmedMessage) {
  auto client = signed_in(fakes::kLongListKit);
  client.click("button[aria-label='好友和聊天']");
  until(client, "return document.querySelector('[data-test=rows]')?.textContent.includes('Bob') ?? false");
  click_button(client, "[data-test=friends-panel] nav", "会话");
  const std::string first_rows =
      "return JSON.stringify([...document.querySelectorAll('[data-test=rows] button')]"
      ".slice(0, 4).map((row) => row.textContent.trim()))";
  const std::string expected = json::serialize(json::string(R"(["PP1","PP2 new","PP3","TTalk 0"])"));
  until(client, first_rows + " === " + expected);
  const int made = rows_made(client);
  EXPECT_LT(made, 60);
  painted(client);
  client.screenshot(fakes::built_program("contacts-long-list.png"));

  const std::string search = "[data-test=friends-panel] input[aria-label='搜索']";
  type(client, search, "P");
  until(client, "return document.querySelectorAll('[data-test=rows] button').length === 3");
  type(client, search, "");
  until(client, first_rows + " === " + expected);
  until(client,
        "return document.querySelectorAll('[data-test=rows] button').length === " + std::to_string(made));
  EXPECT_EQ(client.run("return [...document.querySelectorAll('[data-test=rows] button')]"
                       ".filter((row) => row.textContent.trim().startsWith('PP')).length"),
            "3");
  scroll_to_end_for(client, "Talk 9999");
  EXPECT_LT(rows_made(client), 60);
  painted(client);
  client.screenshot(fakes::built_program("contacts-long-list-end.png"));
  // At the smallest window the rows follow the smaller box.
  client.set_rect(1000, 500);
  scroll_to_end_for(client, "Talk 9999");
  EXPECT_LT(rows_made(client), 60);
  painted(client);
  client.screenshot(fakes::built_program("contacts-long-list-small.png"));

  click_button(client, "[data-test=rows]", "TTalk 9999");
  client.wait_for("textarea[aria-label='消息内容']");
  type(client, "textarea[aria-label='消息内容']", "还在吗");
  client.click("[data-test=friends-panel] form button[type=submit]");
  until(client, "return document.querySelector('[data-test=error]')?.textContent === '请求失败，请重试'");
  EXPECT_EQ(client.run("return document.querySelector(\"textarea[aria-label='消息内容']\").value"),
            "\"还在吗\"");
  EXPECT_EQ(client.run("return window.__sent"), R"(["还在吗"])");
  EXPECT_EQ(content(client, "[data-test=friends-panel] form button[type=submit]"), "发送");
  painted(client);
  client.screenshot(fakes::built_program("contacts-unconfirmed-send.png"));
}

// A friends page of 95,000 people (some 14 MB) opens the panel with the friends that a whole list of full
// pages could hold, of which only the rows near view are made.
TEST_F(ContactsWindow, OpensOnAnOutsizedFriendsPage) {
  serve_friends(95'000);
  auto client = signed_in(kStandInKit);
  client.click("button[aria-label='好友和聊天']");
  until(client, "return document.querySelector('[data-test=friend-count]')?.textContent === '5000'");
  EXPECT_LT(rows_made(client), 60);
  scroll_to_end_for(client, "Friend 5000");
  EXPECT_LT(rows_made(client), 60);
  painted(client);
  client.screenshot(fakes::built_program("contacts-outsized-page.png"));
}

}  // namespace
