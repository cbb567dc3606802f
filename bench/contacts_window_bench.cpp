// The contacts panel in the real window, timed as a user waits for it: 10,000 conversations from the
// click on their tab until the rows in view are painted, each key of a search typed into them and taken
// back; and, with a friends page of 95,000 people (some 14 MB), the longest that a script waits for the
// page while the panel opens on it, against the wait of the same script before.
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/report.h"
#include "testing/contacts_window.h"

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

// Resolves once what the page shows after the step has been painted: two frames later.
constexpr std::string_view kPainted = R"js(
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
)js";

// Waits until the panel that just opened is settled: its fonts in, and frames coming at their usual pace.
constexpr std::string_view kSettled = R"js(
  const done = arguments[0];
  let last = 0;
  let quiet = 0;
  const frame = (now) => {
    quiet = last && now - last < 40 ? quiet + 1 : 0;
    last = now;
    quiet >= 10 ? done(null) : requestAnimationFrame(frame);
  };
  document.fonts.ready.then(() => requestAnimationFrame(frame));
)js";

// Clicks the conversations tab and answers the milliseconds until its first rows are painted.
constexpr std::string_view kShowConversations = R"js(
  const done = arguments[0];
  const start = performance.now();
  [...document.querySelectorAll("[data-test=friends-panel] nav button")].find((b) => b.textContent.trim() === "会话").click();
  const look = () => {
    if (!document.querySelector("[data-rows=recent]")?.textContent.includes("Talk 0")) return requestAnimationFrame(look);
    painted().then(() => done(performance.now() - start));
  };
  look();
)js";

// Types the text into the panel's search key by key, then takes it back key by key, and answers the
// milliseconds from each key until its rows were painted: [typed, taken back].
constexpr std::string_view kKeys = R"js(
  const [text, done] = arguments;
  const field = document.querySelector("[data-test=friends-panel] input[aria-label='搜索']");
  const key = async (value) => {
    const start = performance.now();
    field.value = value;
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await painted();
    return performance.now() - start;
  };
  (async () => {
    const typed = [];
    const back = [];
    for (let i = 1; i <= text.length; i++) typed.push(await key(text.slice(0, i)));
    for (let i = text.length - 1; i >= 0; i--) back.push(await key(text.slice(0, i)));
    done([typed, back]);
  })();
)js";

class ContactsPanel : public fakes::ContactsWindowTest {
 protected:
  static double slowest(const json::value& times) {
    double most = 0;
    for (const json::value& time : times.as_array()) most = std::max(most, time.to_number<double>());
    return most;
  }

  // Milliseconds that the script waits for the page's answer.
  static double wait_ms(fakes::WindowClient& client, const std::string& script, std::string& answer) {
    const auto start = Clock::now();
    answer = client.run(script);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
};

TEST_F(ContactsPanel, TenThousandConversations) {
  auto client = signed_in(fakes::kLongListKit);
  client.click("button[aria-label='好友和聊天']");
  client.wait_for("[data-rows=friends]");
  client.run_async(std::string(kSettled));
  const double shown = json::parse(client.run_async(std::string(kPainted) + std::string(kShowConversations)))
                           .to_number<double>();
  const json::value keys = json::parse(
      client.run_async(std::string(kPainted) + std::string(kKeys), json::serialize(json::array{"Talk 99"})));
  const double key = slowest(keys.at(0));
  const double back = slowest(keys.at(1));
  close_and_wait(client);

  bench::report("contacts_window_10000_conversations_shown_ms", shown);
  bench::report("contacts_window_10000_conversations_search_key_ms", key);
  bench::report("contacts_window_10000_conversations_search_backspace_ms", back);
  // Against the target: each within 0.3 s.
  bench::report("contacts_window_10000_conversations_shown_target_ratio", 300 / shown);
  bench::report("contacts_window_10000_conversations_search_key_target_ratio", 300 / key);
  bench::report("contacts_window_10000_conversations_search_backspace_target_ratio", 300 / back);
}

TEST_F(ContactsPanel, AnOutsizedFriendsPage) {
  serve_friends(95'000);
  auto client = signed_in(fakes::kLongListKit);
  const std::string count = "return document.querySelector('[data-test=friend-count]')?.textContent ?? ''";
  std::string answer;
  // The script's usual wait, before the panel opens.
  std::vector<double> idle;
  for (int i = 0; i < 21; ++i) idle.push_back(wait_ms(client, count, answer));
  std::ranges::sort(idle);
  const double usual = idle[idle.size() / 2];

  const auto start = Clock::now();
  client.click("button[aria-label='好友和聊天']");
  double longest = 0;
  const auto deadline = start + std::chrono::minutes(10);
  do {
    longest = std::max(longest, wait_ms(client, count, answer));
  } while (answer != "\"5000\"" && Clock::now() < deadline);
  const double shown = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  EXPECT_EQ(answer, "\"5000\"");
  close_and_wait(client);

  bench::report("contacts_window_95000_friends_usual_wait_ms", usual);
  bench::report("contacts_window_95000_friends_longest_wait_ms", longest);
  bench::report("contacts_window_95000_friends_shown_ms", shown);
  // Against the target: the page answers within 0.3 s throughout.
  bench::report("contacts_window_95000_friends_longest_wait_target_ratio", 300 / longest);
}

}  // namespace
