#pragma once

// The contacts panel in the real window: a password sign-in stores the account's contacts token in a real
// keyring, the panel lists people from the fake contacts service and chats through a stand-in messaging kit
// that the test puts in the page.

#include <boost/json.hpp>

#include <cstdlib>
#include <string>

#include "testing/contacts_server.h"
#include "testing/eventually.h"
#include "testing/ui_window.h"

namespace fakes {

// A kit whose conversation list holds 10,000 conversations ("Talk 0" to "Talk 9999") after seven records
// of three ("P1", then "P2" and "P3" three times each, the last "P2" renamed "P2 new"), paged from the
// record that the panel hands back, and whose sends are confirmed by nothing.
inline constexpr auto kLongListKit = R"(
  window.__sent = [];
  const named = (id, name = id) => ({ conversationID: id, conversationName: name, type: 0 });
  const talks = [named("P1"), named("P2"), named("P3"), named("P2"), named("P3"), named("P3"), named("P2", "P2 new"),
                 ...Array.from({ length: 10000 }, (_, i) => named("c" + i, "Talk " + i))];
  window.__PELLUM_TEST_CHAT_KIT__ = {
    create: () => ({
      on() {},
      async login() {},
      async renewToken() {},
      async queryConversationList({ count, nextConversation }) {
        const start = nextConversation ? talks.indexOf(nextConversation) + 1 : 0;
        return { conversationList: talks.slice(start, start + count) };
      },
      async queryGroupList() { return { groupList: [], nextFlag: 0 }; },
      async queryHistoryMessage() { return { messageList: [] }; },
      async sendMessage(message) {
        window.__sent.push(message.message);
        return {};
      },
      async clearConversationUnreadMessageCount() {},
      logout() {},
      destroy() {},
    }),
  };)";

class ContactsWindowTest : public UiWindowTest {
 protected:
  ContactsWindowTest() : UiWindowTest(1) {
    setenv("CONTACTS_API_BASE", contacts.api_base().c_str(), 1);
    // For the contacts token of the sign-in.
    start_keyring();
  }

  // A client signed in with the password, with `kit` in the page as the messaging kit.
  WindowClient signed_in(const std::string& kit) {
    auto client = start_client();
    sign_in(client);
    client.wait_for("button[aria-label='好友和聊天']");
    client.run(kit);
    return client;
  }

  // Friends pages answered with one page of `people` friends ("Friend 1" and on), the same page for every
  // page asked; about 150 bytes each.
  void serve_friends(std::size_t people) {
    boost::json::array list;
    list.reserve(people);
    for (std::size_t i = 1; i <= people; ++i) {
      const std::string n = std::to_string(i);
      list.push_back({{"id", i},
                      {"nickname", "Friend " + n},
                      {"username", "friend_" + n},
                      {"tx_im_user_id", "im-friend-" + n},
                      {"avatar_url", ""},
                      {"signature", "Friend " + n + " has not written a signature yet."}});
    }
    const boost::json::object page{{"list", std::move(list)}, {"page", 1}};
    contacts.script("getUserFriendArr", {.body = contacts_answer(200, "ok", page)});
  }

  // Waits until the script returns true.
  static void until(WindowClient& client, const std::string& script) {
    EXPECT_TRUE(eventually([&] { return client.run(script) == "true"; })) << script;
  }

  // The first button under `within` that reads `text`.
  static void click_button(WindowClient& client, const std::string& within, const std::string& text) {
    client.run(
        "[...document.querySelectorAll(arguments[0] + ' button')]"
        ".find((b) => b.textContent.trim() === arguments[1]).click()",
        boost::json::serialize(boost::json::array{boost::json::string(within), boost::json::string(text)}));
  }

  ContactsServer contacts;
};

}  // namespace fakes
