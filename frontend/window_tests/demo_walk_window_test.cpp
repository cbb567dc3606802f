// A walk through the demo's pages in the real window, as a new user of `make run` takes it: the set-up, each
// way of signing in, the library and a game's page, an installation with its progress, pause and resume and
// the queue, the store, the launch chooser, the dependency dialog, an update, the settings, the error page
// and the contacts panel without its messaging kit. Each step leaves a picture in the build folder.
#include <fmt/core.h>

#include "frontend/window_tests/page_steps.h"

namespace {

using namespace page_steps;
using demo::sample;
using testing::HasSubstr;
using testing::StartsWith;

std::string library_link(const demo::SampleGame& game) {
  return fmt::format("[aria-label='游戏列表'] a[href$='/library/{}']", game.id);
}

// The larger game small enough for a test, and a depot slow enough to watch it.
class DemoWalk : public DemoWindowTest {
 protected:
  DemoWalk() : DemoWindowTest({.large_game_bytes = 6'000'000, .depot_rate = 200'000}) {}

  static void open_game(fakes::WindowClient& client, const demo::SampleGame& game) {
    click(client, library_link(game));
    EXPECT_TRUE(text_becomes(client, "[data-testid='game-title']", game.name));
    client.wait_for("[data-testid='status-primary']");
  }

  static std::string invoke(fakes::WindowClient& client, const std::string& command,
                            const std::string& args) {
    return client.run_async(
        "window.__TAURI_INTERNALS__.invoke(arguments[0], JSON.parse(arguments[1])).then(arguments[2], "
        "arguments[2])",
        json_args({command, args}));
  }

  static std::string download(fakes::WindowClient& client, const demo::SampleGame& game) {
    return invoke(client, "download_game",
                  fmt::format(R"({{"gameId":"{}","versionId":"{}","targetPlatform":"Linux","installDir":0,)"
                              R"("enableUpdates":true}})",
                              game.id, demo::version_id(game)));
  }

  // Opens the install dialog from the game page and confirms it as it is.
  static void install_through_the_dialog(fakes::WindowClient& client) {
    click(client, "[data-testid='status-primary']");
    client.wait_for("[data-testid='install-dialog'] [data-testid='install-dir-button']");
    click(client, "[data-testid='install-confirm']");
  }
};

TEST_F(DemoWalk, SetUpThenSignInWithThePassword) {
  // Held until the picture of the set-up page is taken.
  const auto gate = std::make_shared<fakes::Gate>();
  servers.server.on("GET", "/api/v1",
                    fakes::Reply{200, R"({"appName":"Pellum","version":"0.3.0"})", {}, {.gate = gate}});
  auto client = start_client();
  EXPECT_TRUE(text_becomes(client, "h1", "正在连接托凡 APP"));
  screenshot(client, "walk-setup.png");
  gate->open();
  client.wait_for("#auth-password");
  screenshot(client, "walk-sign-in.png");

  sign_in(client);
  client.wait_for(library_link(sample("northwind-atlas")));
  screenshot(client, "walk-library.png");
  open_game(client, sample("lantern-drift"));
  client.wait_for("[data-status='Remote']");
  screenshot(client, "walk-game-page.png");
}

// The verification frame from the demo's website, its captcha, the code it sends and the countdown.
TEST_F(DemoWalk, SignInWithAnSmsCode) {
  auto client = start_client();
  click_text(client, "button", "验证码登录");
  type(client, "#auth-account", demo::kPhone.username);
  click(client, "[data-testid='sms-code-button']");
  const std::string frame = "iframe[title='托凡短信安全验证']";
  client.wait_for(frame);
  EXPECT_THAT(
      client.run("return document.querySelector(arguments[0]).src", common::json::write(std::vector{frame})),
      HasSubstr(servers.website_origin() + "/game-portal/sms-verify-v1.html"));
  client.switch_to_frame(frame);
  client.wait_for("input[aria-label='拖动滑块完成验证']");
  EXPECT_TRUE(text_becomes(client, "#status", "完成安全验证后发送短信"));
  client.switch_to_top();
  screenshot(client, "walk-sms-captcha.png");

  client.switch_to_frame(frame);
  client.run(R"(
    const slider = document.querySelector("input[aria-label='拖动滑块完成验证']");
    slider.value = 100;
    slider.dispatchEvent(new Event("change"));)");
  client.switch_to_top();
  EXPECT_TRUE(fakes::eventually(
      [&] { return text(client, "[data-testid='sms-code-button']").ends_with(" 秒后重发"); }));
  EXPECT_THAT(servers.contacts.codes_sent(), testing::ElementsAre(demo::kPhone.username));
  screenshot(client, "walk-sms-countdown.png");

  type(client, "#auth-sms", demo::kPhone.sms_code);
  click(client, "form button[type='submit']");
  client.wait_for("[aria-label='游戏列表']");
}

// The QR code from the demo's contacts service, scanned and confirmed as the demo's commands do it.
TEST_F(DemoWalk, SignInWithAQrCode) {
  auto client = start_client();
  click_text(client, "button", "扫码登录");
  client.wait_for("img[alt='托凡 App 登录二维码']");
  screenshot(client, "walk-qr.png");
  ASSERT_TRUE(servers.scan_qr());
  EXPECT_TRUE(text_becomes(client, "[aria-label='托凡 App 扫码登录'] [role='status']",
                           "已扫码，请在手机上确认登录。"));
  screenshot(client, "walk-qr-scanned.png");
  ASSERT_TRUE(servers.confirm_qr());
  client.wait_for("[aria-label='游戏列表']");
}

// The larger game at the demo's pace: its dialog's size, its progress, the queue's speed, time left and
// chart, pause and resume, and a download moved ahead of it.
TEST_F(DemoWalk, InstallTheLargeGameWithPauseResumeAndTheQueue) {
  auto client = start_signed_in();
  const demo::SampleGame& large = sample("northwind-atlas");
  open_game(client, large);
  click(client, "[data-testid='status-primary']");
  client.wait_for("[data-testid='install-dialog'] [data-testid='install-dir-button']");
  // 6,000,000 bytes of regions and the game's script, in the dialog's kilobytes of 1024 bytes.
  EXPECT_THAT(text(client, "[data-testid='install-dialog'] button[aria-haspopup='listbox']"),
              StartsWith("Latest (1.0 on Linux, 5.9 MB)"));
  screenshot(client, "walk-install-dialog.png");
  click(client, "[data-testid='install-confirm']");
  client.wait_for("[data-status='Downloading']");
  EXPECT_TRUE(fakes::eventually(
      [&] { return text(client, "[data-testid='download-panel']").find("%") != std::string::npos; }));
  screenshot(client, "walk-downloading.png");

  EXPECT_EQ(download(client, sample("lantern-drift")), "null");
  click(client, "a[href$='/queue'][aria-label='下载管理']");
  client.wait_for(fmt::format(".queue-card:nth-child(2)[data-game-id='{}']", sample("lantern-drift").id));
  client.wait_for("[data-testid='queue-time-left']");
  EXPECT_TRUE(
      fakes::eventually([&] { return text(client, "[data-testid='queue-speed']").ends_with("KB/s"); }));
  screenshot(client, "walk-queue.png");

  click(client, "[data-testid='queue-toggle']");
  EXPECT_TRUE(text_becomes(client, "[data-testid='queue-speed']", "已暂停"));
  EXPECT_TRUE(text_becomes(client, ".queue-card:nth-child(1) [data-testid='queue-status']", "已暂停"));
  screenshot(client, "walk-queue-paused.png");
  click(client, "[data-testid='queue-toggle']");
  EXPECT_TRUE(text_becomes(client, ".queue-card:nth-child(1) [data-testid='queue-status']", "正在下载"));

  // The small game moved to the head downloads at once; the large one goes on afterwards.
  EXPECT_EQ(invoke(client, "move_download_in_queue", R"({"oldIndex":1,"newIndex":0})"), "null");
  EXPECT_TRUE(fakes::eventually(
      [&] { return client.run("return document.querySelectorAll('.queue-card').length") == "1"; }));
  EXPECT_EQ(client.run("return document.querySelector('.queue-card').dataset.gameId"),
            common::json::write(std::string(large.id)));
  screenshot(client, "walk-queue-moved.png");

  servers.depot.set_rate(0);
  EXPECT_TRUE(shows(client, "暂无下载任务"));
  click_text(client, "header a", "游戏库");
  EXPECT_TRUE(text_becomes(client, library_link(large) + " [data-testid='status-line']", "已安装"));
}

// From the store's page of a game, through its install button, to the install dialog.
TEST_F(DemoWalk, TheStoreOpensTheInstallDialog) {
  auto client = start_signed_in();
  const demo::SampleGame& game = sample("tidepool-sums");
  click(client, "a[aria-label='托凡游戏商店']");
  const std::string frame = "[data-testid='store-frame']";
  client.wait_for(frame);
  client.switch_to_frame(frame);
  // The client has said that no game is installed yet.
  EXPECT_TRUE(text_becomes(client, fmt::format(".card button[data-open='{}']", game.id), "安装"));
  client.switch_to_top();
  screenshot(client, "walk-store.png");

  client.switch_to_frame(frame);
  click(client, fmt::format(".card a[href='/store/{}']", game.id));
  client.wait_for(fmt::format(".detail.shown[data-id='{}']", game.id));
  client.switch_to_top();
  screenshot(client, "walk-store-game.png");

  client.switch_to_frame(frame);
  click(client, fmt::format(".detail.shown button[data-open='{}']", game.id));
  client.switch_to_top();
  client.wait_for("[data-testid='install-dialog'] [data-testid='install-dir-button']");
  EXPECT_TRUE(text_becomes(client, "[data-testid='game-title']", game.name));
  screenshot(client, "walk-store-install-dialog.png");
}

TEST_F(DemoWalk, TheLaunchChooserThenTheDependencyDialog) {
  auto client = start_signed_in();
  const demo::SampleGame& chooser = sample("tidepool-sums");
  // Installed from its page: the library's reload when an installation ends takes a user who has moved
  // to another game meanwhile back to the list.
  open_game(client, chooser);
  install_through_the_dialog(client);
  client.wait_for("[data-status='Installed']");
  click(client, "[data-testid='status-primary']");
  client.wait_for("[data-testid='launch-chooser']");
  EXPECT_EQ(client.run("return [...document.querySelectorAll(\"[data-testid='launch-chooser'] button\")].map("
                       "(b) => b.textContent.trim())"),
            R"(["Play","Quick game"])");
  screenshot(client, "walk-launch-chooser.png");
  click_text(client, "[data-testid='launch-chooser'] button", "Quick game");
  client.wait_for("[data-status='Running']");
  click(client, "[data-testid='status-primary']");
  client.wait_for("[data-status='Installed']");

  // Installed without the runtime it requires, the tale asks for it at launch.
  const demo::SampleGame& tales = sample("beacon-tales");
  open_game(client, tales);
  click(client, "[data-testid='status-primary']");
  client.wait_for("[data-testid='install-dialog'] [data-required]");
  screenshot(client, "walk-install-with-dependency.png");
  click_text(client, "[data-testid='install-dialog'] [data-required] button", sample("beacon-runtime").name);
  client.wait_for("[data-required] button[aria-pressed='false']");
  click(client, "[data-testid='install-confirm']");
  client.wait_for("[data-status='Installed']");
  click(client, "[data-testid='status-primary']");
  client.wait_for("[data-testid='dependency-dialog']");
  EXPECT_TRUE(
      text_becomes(client, "[data-testid='dependency-dialog'] h2",
                   std::string("Missing required dependency \"") + sample("beacon-runtime").name + "\""));
  screenshot(client, "walk-dependency-dialog.png");
  click_text(client, "button", "Install");
  EXPECT_TRUE(fakes::eventually([&] {
    return client.run("return document.querySelector(\"[data-testid='dependency-dialog']\") === null") ==
           "true";
  }));
  // The tool is listed among the tools once it is installed; then the tale launches.
  click_text(client, "[aria-label='游戏列表'] section button span", "工具与启动器");
  client.wait_for(library_link(sample("beacon-runtime")));
  click(client, "[data-testid='status-primary']");
  client.wait_for("[data-status='Running']");
  screenshot(client, "walk-running-with-runtime.png");
  click(client, "[data-testid='status-primary']");
  client.wait_for("[data-status='Installed']");
}

// A newer version comes out after the installation; the client sees it at its next start.
TEST_F(DemoWalk, AnUpdateAfterTheClientStartsAgain) {
  const demo::SampleGame& game = sample("lantern-drift");
  {
    auto client = start_signed_in();
    open_game(client, game);
    install_through_the_dialog(client);
    client.wait_for("[data-status='Installed']");
    EXPECT_TRUE(servers.update_published());
    close_and_wait(client);
  }
  auto client = start_client();
  client.wait_for("[aria-label='游戏列表']");
  // The check at start may end after the list has read the status.
  const std::string status = fmt::format(R"({{"id":"{}"}})", game.id);
  EXPECT_TRUE(fakes::eventually([&] {
    return invoke(client, "fetch_game_status", status).find(R"("update_available":true)") !=
           std::string::npos;
  }));
  client.run("location.reload()");
  client.wait_for(library_link(game));
  EXPECT_TRUE(text_becomes(client, library_link(game) + " [data-testid='status-line']", "更新可用"));
  open_game(client, game);
  screenshot(client, "walk-update-available.png");

  click_text(client, "button", "更新");
  client.wait_for("[data-testid='install-dialog'] [data-testid='install-dir-button']");
  EXPECT_THAT(text(client, "[data-testid='install-dialog'] button[aria-haspopup='listbox']"),
              StartsWith("Latest (1.1 on Linux"));
  click(client, "[data-testid='install-confirm']");
  EXPECT_TRUE(text_becomes(client, library_link(game) + " [data-testid='status-line']", "已安装"));
  EXPECT_THAT(text(client, "[data-testid='game-facts']"), HasSubstr("最新版本"));
  EXPECT_THAT(invoke(client, "fetch_game_status", status),
              HasSubstr(fmt::format(R"("version_id":"{}")", demo::version_id(game, demo::kNewerVersion))));
  screenshot(client, "walk-updated.png");
}

TEST_F(DemoWalk, SettingsThenTheErrorPageAndBack) {
  auto client = start_signed_in();
  click(client, "a[href$='/settings']");
  EXPECT_TRUE(shows(client, "Start with system"));
  screenshot(client, "walk-settings.png");
  click_text(client, "nav a", "Downloads");
  client.wait_for("input[type='number']");
  screenshot(client, "walk-settings-downloads.png");

  // A page that the UI does not have.
  client.run(
      "window.history.pushState({}, '', '/main/no-such-page'); window.dispatchEvent(new "
      "PopStateEvent('popstate'))");
  client.wait_for("[data-testid='error-text']");
  // Its help links lead to the demo's stand-in for the edition's website.
  EXPECT_EQ(client.run("return [...document.querySelectorAll('a')].find((a) => a.textContent.trim() === "
                       "'Documentation')?.href ?? null"),
            common::json::write(servers.website_origin() + "/docs/"));
  screenshot(client, "walk-error.png");
  click_text(client, "a", "Back to store");
  client.wait_for("[data-testid='store-frame']");
  EXPECT_THAT(client.run("return location.pathname"), HasSubstr("/store"));
  screenshot(client, "walk-back-to-store.png");
}

// The messaging kit cannot be reached from the demo: the panel says so, and nothing stays loading.
TEST_F(DemoWalk, TheContactsPanelWithoutItsMessagingKit) {
  // For the contacts token of the sign-in, as the demo's own keyring keeps it.
  start_keyring();
  auto client = start_signed_in();
  click(client, "button[aria-label='好友和聊天']");
  // The people come from the demo's contacts service.
  EXPECT_TRUE(text_becomes(client, "[data-test='friend-count']", "3"));
  screenshot(client, "walk-contacts-friends.png");
  click_text(client, "button", "会话");
  // The kit's own failure carries no message of the panel's kind, so the panel shows its general one.
  EXPECT_TRUE(text_becomes(client, "[role='alert'] [data-test='error']", "请求失败，请重试"));
  EXPECT_EQ(client.run("return document.body.innerText.includes('正在加载…')"), "false");
  screenshot(client, "walk-contacts.png");
}

}  // namespace
