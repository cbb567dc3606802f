/*
 * Drives the client's own commands against the demo's servers and checks what comes back, what
 * lands on disk and what the servers report. One fixture starts with a signed-in client and covers
 * installing, version options, launches and the update; the other starts with no account and
 * covers the password, SMS and QR sign-ins. Commands go in as JSON through `reply`, the client
 * then talks to `servers` over HTTP, and `http` plays the web pages that call those servers
 * directly. Downloads finish in the background, so a test waits with `installed` before it looks
 * at their results. The last test leaves the client out and times the depot alone on a manual
 * clock.
 */
#include "tools/demo/demo.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/json.hpp>
#include <thread>

#include "download_manager/download_manager_frontend.h"
#include "edition/contacts_credential.h"
#include "games/library.h"
#include "src/lib.h"
#include "src/updates.h"
#include "testing/catalogue.h"
#include "testing/invoke.h"
#include "testing/manual_clock.h"
#include "testing/memory_credential_store.h"
#include "testing/recording_backend.h"
#include "testing/sandbox_test.h"
#include "testing/signed_in_app.h"

namespace demo {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using database::interface::borrow_data;
namespace fs = std::filesystem;
namespace json = boost::json;

// The generated part of the large game: 3 MB here, where the demo program asks for 300 MB. The
// tests expect exactly this many bytes under its assets folder and on top of its sample folder's
// size.
constexpr std::uint64_t kLargeBytes = 3'000'000;

// The doubled braces are fmt's escape for single ones, so an id of abc gives {"gameId":"abc"}.
std::string game_json(const SampleGame& game) { return fmt::format(R"({{"gameId":"{}"}})", game.id); }

// The bytes of the folder's files together, as a download of them installs.
std::uint64_t folder_size(const fs::path& folder) {
  std::uint64_t size = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Directories are walked into but not counted themselves, since their own size differs between
    // file systems.
    if (entry.is_regular_file()) size += entry.file_size();
  }
  return size;
}

// The body of a GET, or of a POST of a JSON body as a page of the UI makes it.
std::string http(const std::string& url, const std::optional<std::string>& body = std::nullopt) {
  CURL* curl = curl_easy_init();
  std::string answer;
  // Replaces the form type that curl would otherwise give a POST made with CURLOPT_POSTFIELDS.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Goes straight to the server even when the environment names a proxy.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  // Setting the fields is what turns the request into a POST. curl keeps the pointer and makes no
  // copy, so the body has to live until the transfer is over.
  if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
  // The plus turns the lambda into a plain function pointer, which a variadic call such as this
  // one needs. Returning anything but the number of bytes given would abort the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  // The result is not looked at: a failed transfer returns whatever had arrived, perhaps nothing,
  // and the caller's check on the text fails instead.
  curl_easy_perform(curl);
  // The request refers to this list without copying it, so it can go only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

// A client signed in to the demo's server from the start. The constructor's body runs once both
// members exist, so the download manager gets a finished app handle.
class Demo : public fakes::SandboxTest {
 protected:
  Demo() {
    ::download_manager::DOWNLOAD_MANAGER.set(
        std::make_unique<::download_manager::DownloadManager>(app.handle));
    // The same platform that `download` names in its request.
    fakes::install_process_manager(database::Platform::Linux);
  }
  void TearDown() override {
    // Ends the download manager while the app and the servers still exist; the fixture's members
    // are destroyed only after TearDown.
    common::block_on(::download_manager::DOWNLOAD_MANAGER->ensure_terminated());
    SandboxTest::TearDown();
  }

  // Returns the command's answer as JSON text, which is why a command without a result compares
  // equal to "null" and a text would come with its quotes.
  std::string reply(std::string command, std::string payload = "{}") const {
    return fakes::invoke(app.handle, std::move(command), std::move(payload));
  }

  // Asks for the download and returns the command's answer, not the outcome; wait with `installed`
  // for that. Install folder 0 is the one the tests find under installDirs.at(0).
  std::string download(const SampleGame& game, std::string_view version = kFirstVersion) const {
    return reply("download_game", fmt::format(R"({{"gameId":"{}","versionId":"{}","targetPlatform":"Linux",)"
                                              R"("installDir":0,"enableUpdates":true}})",
                                              game.id, version_id(game, version)));
  }

  // Polls until the game is fully installed at this very version. The version matters for an
  // update: with 1.0 in place the game already counts as installed before 1.1 has arrived. The
  // first condition also guards the second, which dereferences the installation found. The
  // database is borrowed anew for each poll, not held across the wait.
  [[nodiscard]] static bool installed(const SampleGame& game, std::string_view version = kFirstVersion) {
    return fakes::eventually([&] {
      const auto db = borrow_data();
      return ::games::library::is_fully_installed(db->applications, game.id) &&
             ::games::library::find_installation(db->applications, game.id)->version_id ==
                 version_id(game, version);
    });
  }

  // Has to stay above `app`, whose initializer takes the URL and the credentials from it; in this
  // order the servers also outlive the client.
  DemoServers servers{PELLUM_SAMPLE_GAMES, {.large_game_bytes = kLargeBytes}};
  const fakes::SignedInApp app{servers.server.url(), servers.server.credentials(),
                               pellum_app_lib::app_builder()};
};

TEST_F(Demo, EverySampleGameInstallsAsAProgramWithItsCover) {
  const auto names = [&](const char* list) {
    std::vector<std::string> found;
    const json::value library = json::parse(reply("fetch_library", R"({"hardRefresh":true})"));
    for (const json::value& game : library.at(list).as_array())
      found.emplace_back(game.at("mName").as_string());
    return found;
  };
  // Taken before the first download, so it shows the library of an account with nothing installed.
  const std::vector<std::string> listed = names("library");
  for (const SampleGame& game : kSampleGames) {
    // Tools are not in the library's lists.
    EXPECT_EQ(std::ranges::count(listed, game.name), std::string_view(game.type) == "Game") << game.name;
    EXPECT_THAT(reply("fetch_game", game_json(game)), HasSubstr(game.name));
    EXPECT_THAT(
        reply("fetch_pellum_object", fmt::format(R"({{"path":"/api/v1/client/object/{}-cover"}})", game.id)),
        StartsWith("[60,115,118,103,32,"));  // "<svg "

    EXPECT_EQ(download(game), "null");
    ASSERT_TRUE(installed(game)) << game.name;
    const fs::path folder = borrow_data()->applications.installDirs.at(0) / game.folder;
    const std::string script = game.launches.front().second;
    EXPECT_EQ(fakes::file_text(folder / script),
              fakes::file_text(fs::path(PELLUM_SAMPLE_GAMES) / game.folder / script));
    // Equal text is not enough to launch the script: the executable permission has to survive the
    // download too.
    EXPECT_EQ(::access((folder / script).c_str(), X_OK), 0) << script;
    if (game.large) {
      // Only the assets folder is measured, as the script and the other sample files come on top
      // of the generated bytes.
      EXPECT_EQ(folder_size(folder / "assets"), kLargeBytes);
    }
  }
  // Installed, the tool is listed among the tools.
  EXPECT_THAT(names("other"), ElementsAre(sample("beacon-runtime").name));
  // Each keeps its own version record, which its launches come from.
  for (const SampleGame& game : kSampleGames) {
    const json::value answer = json::parse(reply("fetch_game", game_json(game)));
    EXPECT_EQ(answer.at("version").at("gameId"), json::value(game.id)) << game.name;
    EXPECT_EQ(answer.at("version").at("launches").as_array().size(), game.launches.size()) << game.name;
  }
}

// The install dialog's sizes and names are those of the content that a download of the option fetches.
TEST_F(Demo, EachVersionOptionGivesTheSizeAndNameOfItsContent) {
  for (const SampleGame& game : kSampleGames) {
    // For the large game the generated bytes are added to the sample folder's: a folder of 5,000
    // bytes would give 3,005,000.
    const std::uint64_t size =
        folder_size(fs::path(PELLUM_SAMPLE_GAMES) / game.folder) + (game.large ? kLargeBytes : 0);
    const json::array options = json::parse(reply("fetch_game_version_options", game_json(game))).as_array();
    // The newer version is not on offer yet, as nothing has been installed in this test so far.
    ASSERT_EQ(options.size(), 1u) << game.name;
    EXPECT_EQ(options[0].at("versionId"), json::value(version_id(game)));
    EXPECT_EQ(options[0].at("displayName"), "1.0");
    EXPECT_EQ(options[0].at("versionPath"), "1.0");
    EXPECT_EQ(options[0].at("size"), (json::object{{"installSize", size}, {"downloadSize", size}}))
        << game.name;

    const json::array& required = options[0].at("requiredContent").as_array();
    if (!game.runtime) {
      EXPECT_THAT(required, IsEmpty());
      continue;
    }
    const SampleGame& runtime = sample("beacon-runtime");
    const std::uint64_t runtime_size = folder_size(fs::path(PELLUM_SAMPLE_GAMES) / runtime.folder);
    // Compares the whole array, so the runtime must be the one requirement and carry no further
    // fields. The order of the fields inside an object does not matter.
    EXPECT_EQ(required,
              (json::array{{{"gameId", runtime.id},
                            {"versionId", version_id(runtime)},
                            {"name", runtime.name},
                            {"iconObjectId", std::string(runtime.id) + "-icon"},
                            {"shortDescription", runtime.tagline},
                            {"size", {{"installSize", runtime_size}, {"downloadSize", runtime_size}}}}}));
  }
  // What a launch then asks for when the runtime is missing.
  const SampleGame& tales = sample("beacon-tales");
  EXPECT_EQ(download(tales), "null");
  ASSERT_TRUE(installed(tales));
  // Downloading the game did not bring its runtime along, so the launch answers with the game and
  // version ids to install first.
  EXPECT_EQ(reply("launch_game", fmt::format(R"({{"id":"{}","index":0}})", tales.id)),
            fmt::format(R"({{"result":"InstallRequired","data":["{}","{}"]}})", tales.runtime,
                        version_id(sample("beacon-runtime"))));
}

TEST_F(Demo, AGameWithTwoLaunchEntriesOffersBoth) {
  EXPECT_EQ(download(sample("tidepool-sums")), "null");
  ASSERT_TRUE(installed(sample("tidepool-sums")));
  // The names come in the order of the game's launch entries, and a launch picks one by its index.
  EXPECT_EQ(reply("get_launch_options", fmt::format(R"({{"id":"{}"}})", sample("tidepool-sums").id)),
            R"(["Play","Quick game"])");
}

TEST_F(Demo, ANewerVersionComesOutOnceTheFirstIsInstalled) {
  const SampleGame& game = sample("lantern-drift");
  std::vector<std::string> announced;
  servers.on_update([&](const SampleGame& updated) { announced.push_back(updated.name); });
  const auto offered = [&] {
    std::vector<std::string> ids;
    const json::value options = json::parse(reply("fetch_game_version_options", game_json(game)));
    for (const json::value& option : options.as_array()) ids.emplace_back(option.at("versionId").as_string());
    return ids;
  };
  EXPECT_THAT(offered(), ElementsAre(version_id(game)));
  // Nothing is installed yet, so the newer version must still be held back.
  EXPECT_FALSE(servers.update_published());

  EXPECT_EQ(download(game), "null");
  ASSERT_TRUE(installed(game));
  EXPECT_TRUE(servers.update_published());
  EXPECT_THAT(announced, ElementsAre(game.name));
  // The newer version comes first, and the first one stays on offer.
  EXPECT_THAT(offered(), ElementsAre(version_id(game, kNewerVersion), version_id(game)));

  // The client's next check marks it; the update then installs the newer content.
  pellum_app_lib::updates::GameUpdateTask check;
  // Runs the update check directly instead of waiting for its timer or a restart.
  ASSERT_TRUE(common::block_on(check.run()));
  EXPECT_THAT(reply("fetch_game_status", fmt::format(R"({{"id":"{}"}})", game.id)),
              HasSubstr(R"("update_available":true)"));
  EXPECT_EQ(download(game, kNewerVersion), "null");
  ASSERT_TRUE(installed(game, kNewerVersion));
  const fs::path folder =
      ::games::library::find_installation(borrow_data()->applications, game.id)->install_dir;
  EXPECT_THAT(fakes::file_text(folder / "NEWS.txt"), HasSubstr("Lantern Drift 1.1"));
  // Installing the update must not announce it a second time.
  EXPECT_THAT(announced, SizeIs(1));
}

// A client on a fresh data root, as `make run` starts it.
class DemoFromAFreshStart : public fakes::SandboxTest {
 protected:
  // The servers' addresses and the in-memory credential store have to be in place before setup
  // starts the client, which would otherwise start without them.
  DemoFromAFreshStart() {
    servers.point_clients_here();
    edition::contacts::inject_credential_store(std::make_shared<fakes::MemoryCredentialStore>());
    common::block_on(pellum_app_lib::setup(app));
  }
  void TearDown() override {
    // This fixture creates no download manager itself; it relies on setup for the one that is
    // ended here.
    common::block_on(::download_manager::DOWNLOAD_MANAGER->ensure_terminated());
    SandboxTest::TearDown();
  }

  std::string reply(std::string command, std::string payload = "{}") const {
    return fakes::invoke(app, std::move(command), std::move(payload));
  }

  void expect_signed_in() const {
    // The state arrives as JSON inside a JSON string, hence the backslashes in the expected text.
    // All three ways to sign in must lead to the same user.
    EXPECT_THAT(reply("fetch_state"), HasSubstr(R"(\"status\":\"SignedIn\",\"user\":{\"id\":\"demo-user\")"));
    const std::string library = reply("fetch_library");
    for (const SampleGame& game : kSampleGames) {
      if (std::string_view(game.type) == "Game") {
        EXPECT_THAT(library, HasSubstr(game.name));
      }
    }
  }

  DemoServers servers{PELLUM_SAMPLE_GAMES};
  // Declared before `app`, which is built on it.
  const std::shared_ptr<fakes::RecordingBackend> desktop = std::make_shared<fakes::RecordingBackend>();
  const framework::AppHandle app = pellum_app_lib::app_builder().build(desktop);
};

TEST_F(DemoFromAFreshStart, TheDemoAccountSignsInAndSeesTheSampleGames) {
  EXPECT_THAT(reply("fetch_state"), HasSubstr(R"(\"status\":\"NotConfigured\")"));
  // The command is given no address: the server is the one that point_clients_here has set.
  EXPECT_EQ(reply("use_remote"), "null");
  EXPECT_EQ(reply("login_password", fmt::format(R"({{"username":"{}","password":"{}"}})", kAccount.username,
                                                kAccount.password)),
            "null");
  expect_signed_in();
}

// What the SMS verification page and its captcha do, then the code that the phone got.
TEST_F(DemoFromAFreshStart, ThePhoneSignsInWithTheCodeThatTheVerificationPageSent) {
  // The page that the sign-in form frames, from the website the client is pointed at, calls the demo's
  // contacts service and its captcha stand-in.
  const std::string site = std::getenv("PELLUM_WEBSITE_ORIGIN");
  EXPECT_EQ(site, servers.website_origin());
  const std::string page = http(site + "/game-portal/sms-verify-v1.html");
  EXPECT_THAT(page, HasSubstr(fmt::format(R"(const SERVICE = "{}";)", servers.contacts.api_base())));
  EXPECT_THAT(page, HasSubstr(fmt::format(R"(const CAPTCHA_SCRIPT = "{}";)",
                                          std::getenv("PELLUM_CAPTCHA_SCRIPT_URL"))));
  EXPECT_THAT(http(std::getenv("PELLUM_CAPTCHA_SCRIPT_URL")), HasSubstr("window.initAliyunCaptcha ="));
  EXPECT_THAT(http(servers.contacts.api_base() + "getAppConfig", R"({"plat_type":"h5"})"),
              HasSubstr(R"("captcha_scene_id":)"));
  // Without the captcha's proof the request is refused. The refusal is read from the status in the
  // body, as `http` does not return the HTTP status.
  EXPECT_THAT(http(servers.contacts.api_base() + "sendMobileCode",
                   fmt::format(R"({{"plat_type":"h5","mobile":"{}"}})", kPhone.username)),
              HasSubstr(R"("status":400)"));
  EXPECT_THAT(http(servers.contacts.api_base() + "sendMobileCode",
                   fmt::format(R"({{"plat_type":"h5","mobile":"{}","captchaVerifyParam":"proof"}})",
                               kPhone.username)),
              HasSubstr(R"("status":200)"));
  // Exactly one entry: the refused request above must not have sent a code.
  EXPECT_THAT(servers.contacts.codes_sent(), ElementsAre(kPhone.username));

  EXPECT_EQ(reply("use_remote"), "null");
  // The code travels in the password field, and the sms flag tells the client to treat it as one.
  EXPECT_EQ(reply("login_password", fmt::format(R"({{"username":"{}","password":"{}","sms":true}})",
                                                kPhone.username, kPhone.sms_code)),
            "null");
  expect_signed_in();
}

TEST_F(DemoFromAFreshStart, AQrCodeSignsInOnceTheDemoConfirmsIt) {
  // There is nothing to scan until a page has asked for a code.
  EXPECT_FALSE(servers.scan_qr());
  const json::value created =
      json::parse(http(servers.contacts.api_base() + "qrLoginCreate", R"({"plat_type":"h5"})"));
  // A poll has to name both the code and the token that came with it.
  const std::string status_request =
      json::serialize(json::object{{"plat_type", "h5"},
                                   {"qr_code", created.at("result").at("qr_code")},
                                   {"poll_token", created.at("result").at("poll_token")}});
  const auto status = [&] {
    return json::parse(http(servers.contacts.api_base() + "qrLoginStatus", status_request)).at("result");
  };
  // The state goes from pending to scanned to confirmed. Whole objects are compared, so a login
  // token that showed up before the confirmation would fail the test.
  EXPECT_EQ(status(), (json::object{{"status", "pending"}}));
  EXPECT_TRUE(servers.scan_qr());
  EXPECT_EQ(status(), (json::object{{"status", "scanned"}}));
  EXPECT_TRUE(servers.confirm_qr());
  EXPECT_EQ(status(), (json::object{{"status", "confirmed"}, {"login_token", kAccount.login_token}}));

  EXPECT_EQ(reply("use_remote"), "null");
  EXPECT_EQ(reply("login_qr", fmt::format(R"({{"loginToken":"{}"}})", kAccount.login_token)), "null");
  expect_signed_in();
}

// Fetches a URL on a thread of its own, adding the bytes to `received` as they arrive.
class Fetch {
 public:
  // The counter is atomic because several fetches add to it while the test reads it. It is held by
  // reference and must outlive the fetch; the URL is moved into the thread.
  Fetch(std::string url, std::atomic<std::size_t>& received)
      : thread_([url = std::move(url), &received] {
          CURL* curl = curl_easy_init();
          curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
          curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
          curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
          curl_easy_setopt(
              curl, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void* out) {
                *static_cast<std::atomic<std::size_t>*>(out) += size * count;
                return size * count;
              });
          curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
          curl_easy_perform(curl);
          curl_easy_cleanup(curl);
        }) {}

 private:
  // Joins when destroyed, so a Fetch waits there for its transfer to end, at most for the 60
  // seconds of the timeout.
  std::jthread thread_;
};

// The demo's depot rate holds for all its answers together, however many the client asks for at once.
TEST(DemoDepot, ItsAnswersShareTheRate) {
  // 10,000 bytes per second make slices of 100 bytes each hundredth of a second. The four chunks
  // of 1,000 bytes are 4,000 together, so 40 slices.
  constexpr std::size_t kRate = 10'000, kSlice = kRate / 100, kChunk = 1000, kChunks = 4;
  // Installed before the servers are made, so that the depot's pauses run on this clock from the
  // start.
  fakes::ManualClock& clock = fakes::ManualClock::install();
  DemoServers servers(PELLUM_SAMPLE_GAMES, {.depot_rate = kRate});
  fakes::Packer packer("paced", "v1", kChunk);
  packer.add("content", fakes::noise(kChunk * kChunks, 1));
  servers.depot.host(std::make_shared<fakes::PackedVersion>(std::move(packer).finish()));

  // Declared before the fetches, so that it is destroyed only after their threads have been
  // joined.
  std::atomic<std::size_t> received = 0;
  std::vector<std::unique_ptr<Fetch>> fetches;
  for (std::size_t i = 0; i < kChunks; ++i)
    fetches.push_back(std::make_unique<Fetch>(
        fmt::format("{}content/paced/v1/v1-{:06}", servers.depot.url(), i), received));

  // All are answered at once before the clock moves: a fetch that started late could find the others done.
  ASSERT_TRUE(fakes::eventually([&] { return servers.depot.peak_concurrency() == int(kChunks); }));
  // A slice goes every hundredth of a second, whichever answer it belongs to.
  for (std::size_t step = 1; step < kChunk * kChunks / kSlice; ++step) {
    // Moves the clock only once the depot is asleep on it; an advance made earlier would not count
    // towards that sleep.
    ASSERT_TRUE(clock.await_sleeper(10ms)) << "at step " << step;
    // At step 1 at most 100 bytes may have arrived in all. With a rate for each answer, the four
    // could bring 400.
    EXPECT_LE(received, step * kSlice);
    clock.advance(10ms);
  }
  EXPECT_TRUE(fakes::eventually([&] { return received == kChunk * kChunks; }));
  EXPECT_EQ(servers.depot.peak_concurrency(), int(kChunks));
}

}  // namespace
}  // namespace demo
