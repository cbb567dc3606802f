// The contacts panel in the real window: a password sign-in stores the account's contacts token in a real
// keyring, the panel lists people from the fake contacts service, searches and follows, and chats through a
// stand-in messaging kit that the test puts in the page.
#include <boost/json.hpp>

#include "testing/catalogue.h"
#include "testing/contacts_server.h"
#include "testing/edition_routes.h"
#include "testing/pellum_server.h"
#include "testing/real_window.h"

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

class ContactsWindow : public fakes::RealWindowTest {
 protected:
  ContactsWindow() : RealWindowTest(false) {
    setenv("NO_TRAY_ICON", "true", 1);
    setenv("EDITION_SERVER_URL", server.url().c_str(), 1);
    setenv("CONTACTS_API_BASE", contacts.api_base().c_str(), 1);
    server.serve_sign_in();
    edition.add_account(fakes::kAnn);
    fakes::serve_library(server, library);
    // Bob is a friend; Björn and Carol are strangers.
    const auto bob = R"({"list":[{"id":1002,"nickname":"Bob","tx_im_user_id":"im-1002"}],"page":1})";
    for (const char* list : {"getUserFriendArr", "getUserConcernList"}) {
      contacts.script(list, {.body = fakes::contacts_answer(200, "ok", json::parse(bob))});
    }
    // For the contacts token of the sign-in.
    start_keyring();
  }

  static void type(fakes::WindowClient& client, const std::string& selector, const std::string& text) {
    client.run(
        "const field = document.querySelector(arguments[0]);"
        "field.value = arguments[1];"
        "field.dispatchEvent(new Event('input', {bubbles: true}));",
        json::serialize(json::array{json::string(selector), json::string(text)}));
  }

  static std::string content(fakes::WindowClient& client, const std::string& selector) {
    return json::value_to<std::string>(
        json::parse(client.run("return document.querySelector(arguments[0])?.textContent.trim() ?? ''",
                               json::serialize(json::array{json::string(selector)}))));
  }

  // Waits until what the page shows now has been painted.
  static void painted(fakes::WindowClient& client) {
    client.run_async("requestAnimationFrame(() => requestAnimationFrame(() => arguments[0](null)))");
  }

  // Waits until the script returns true.
  static void until(fakes::WindowClient& client, const std::string& script) {
    EXPECT_TRUE(fakes::eventually([&] { return client.run(script) == "true"; })) << script;
  }

  // The first button under `within` that reads `text`.
  static void click_button(fakes::WindowClient& client, const std::string& within, const std::string& text) {
    client.run(
        "[...document.querySelectorAll(arguments[0] + ' button')]"
        ".find((b) => b.textContent.trim() === arguments[1]).click()",
        json::serialize(json::array{json::string(within), json::string(text)}));
  }

  fakes::PellumServer server;
  fakes::EditionRoutes edition{server};
  fakes::ContactsServer contacts;
  const std::vector<games::Game> library = fakes::sample_library(1);
};

TEST_F(ContactsWindow, ListsSearchesFollowsAndChats) {
  auto client = start_client();
  client.wait_for("#auth-account");
  type(client, "#auth-account", fakes::kAnn.username);
  type(client, "#auth-password", fakes::kAnn.password);
  client.click("form button[type=submit]");
  client.wait_for("button[aria-label='好友和聊天']");
  client.run(kStandInKit);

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

}  // namespace
