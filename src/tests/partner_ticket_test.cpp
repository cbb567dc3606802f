/*
 * Checks that a ticket for the partner game is granted by the edition server only to a signed-in
 * account, and that a launch hands it to that game alone. The first fixture wires a fake server, a
 * credential store and a signed-in app together, and fetch() flattens a grant or an error into one
 * string. The second builds on it with a real process manager and shell scripts as games, which
 * print the environment they were given. Tests change the stored address, the sign-in status, the
 * credential or the server's reply between fetches, and a later step relies on the earlier ones
 * being put back.
 */
#include "edition/partner_ticket.h"

#include "client/compat.h"
#include "database/interface.h"
#include "edition/contacts_credential.h"
#include "process/process_manager.h"
#include "remote/strict_http.h"
#include "src/commands/launch.h"
#include "testing/edition_routes.h"
#include "testing/memory_credential_store.h"
#include "testing/sandbox_test.h"
#include "testing/signed_in_app.h"

namespace edition::partner_ticket {
namespace {

using namespace std::chrono_literals;
using client::app_state::AppStatus;
using common::block_on;
using fakes::kAnn;
using fakes::Reply;
using testing::IsEmpty;
namespace fs = std::filesystem;

// Members are built in the order of their declaration, before the constructor's body runs: edition
// needs the server, and app needs its URL and credentials.
class PartnerTicket : public fakes::SandboxTest {
 protected:
  PartnerTicket() {
    ::setenv("EDITION_SERVER_URL", server.url().c_str(), 1);
    // The store replaces the real one before any fetch, and the account's token is filed under its
    // user ID, where a fetch looks for it.
    contacts::inject_credential_store(store);
    store->put("tolvane-pellum/contacts", kAnn.user_id, kAnn.contacts_token);
  }

  // The launch's reply for a failure, or "<ticket> <name>".
  std::string fetch() {
    const auto grant = block_on(fetch_partner_ticket(app.handle, fakes::kPartnerGameId));
    return grant ? grant->ticket + " " + grant->name : grant.error().to_string();
  }
  std::vector<fakes::Request> ticket_requests() const { return server.requests("/marlow-online/ticket"); }

  const std::shared_ptr<fakes::MemoryCredentialStore> store =
      std::make_shared<fakes::MemoryCredentialStore>();
  fakes::PellumServer server;
  fakes::EditionRoutes edition{server};
  const fakes::SignedInApp app{server.url(), server.credentials()};
};

TEST_F(PartnerTicket, TheEditionServerGrantsItForTheClientAndTheAccount) {
  EXPECT_EQ(fetch(), "ticket-for-u1 ann (Marlow)") << "the grant's further member is ignored";
  const auto requests = ticket_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/marlow-online/ticket");
  EXPECT_TRUE(server.accepts(requests[0].header("Authorization")));
  EXPECT_EQ(requests[0].header("X-Marlow-Game"), fakes::kPartnerGameId);
  EXPECT_EQ(requests[0].header("X-Tolvane-Session"), kAnn.contacts_token);
  // The game and the session travel in headers alone, so the body stays empty.
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(common::find_header(requests[0].headers, "User-Agent"), std::nullopt);

  // Through the launch's seam, which gets the message alone.
  EditionPartnerTicket source(app.handle);
  const auto ticket = block_on(source.fetch(fakes::kPartnerGameId));
  EXPECT_EQ(ticket->ticket, "ticket-for-u1");
  EXPECT_EQ(ticket->name, "ann (Marlow)");
  app.set_status(AppStatus::SignedOut);
  // The same failure through fetch() reads "Invalid arguments in command 请先登录托凡". This seam drops
  // the prefix and passes on the bare message.
  EXPECT_EQ(block_on(source.fetch(fakes::kPartnerGameId)), std::unexpected("请先登录托凡"));
}

TEST_F(PartnerTicket, NoRequestLeavesForAnotherServerOrWithoutAnAccount) {
  // The last colon in the URL is the one before the port, so this yields the port with whatever
  // follows it.
  const std::string port = server.url().substr(server.url().rfind(':'));
  // The stored address has to match the edition server's in scheme and host as written: localhost
  // on the same port is refused, and so is https in place of http.
  for (const std::string& stored :
       std::vector<std::string>{"http://localhost" + port, "https://127.0.0.1" + port, "not a url", ""}) {
    database::interface::borrow_data_mut()->base_url = stored;
    EXPECT_EQ(fetch(), "Invalid arguments in command 无法验证石阁联机资格，请确认已登录并已将游戏加入游戏库")
        << stored;
  }
  // With the address valid again, the failures below can only come from the account.
  database::interface::borrow_data_mut()->base_url = server.url();

  app.set_status(AppStatus::SignedInNeedsReauth);
  EXPECT_EQ(fetch(), "Invalid arguments in command 请先登录托凡");
  // Signed in, but with no user: there is no ID to look up a token by, and this has a message of
  // its own.
  app.state().lock()->replace(AppStatus::SignedIn, std::nullopt);
  EXPECT_EQ(fetch(), "Invalid arguments in command 账号信息不可用");
  app.set_status(AppStatus::SignedIn);
  store->refuse_get = true;
  EXPECT_EQ(fetch(), "Invalid arguments in command 托凡登录状态已失效，请重新登录客户端");
  store->refuse_get = false;
  // A store that refuses to answer and one without the entry lead to the same request to sign in
  // again.
  ASSERT_TRUE(store->remove("tolvane-pellum/contacts", kAnn.user_id));
  EXPECT_EQ(fetch(), "Invalid arguments in command 托凡登录状态已失效，请重新登录客户端");
  // A token that would end its header line.
  store->put("tolvane-pellum/contacts", kAnn.user_id, "token\r\nX-Marlow-Game: other");
  // The token was found this time, so the message is the one for the ticket and not the one for an
  // expired sign-in. Sent as it is, its line break would have added a second X-Marlow-Game header.
  EXPECT_EQ(fetch(), "Invalid arguments in command 无法验证石阁联机资格，请确认已登录并已将游戏加入游戏库");
  EXPECT_THAT(ticket_requests(), IsEmpty());
}

TEST_F(PartnerTicket, AnythingButAGrantIsTheTicketMessage) {
  // Keeps the last reply below short: it is held at a gate that the test does not open, so only
  // the timeout ends that fetch.
  remote::strict_http::override_timeout(300ms);
  // A valid grant waits at the redirect's target, so following the redirect would show up as a
  // success.
  server.on("GET", "/grant", Reply{200, R"({"ticket":"t","name":"n"})"});
  for (const Reply& reply : std::vector<Reply>{
           {403, R"({"ticket":"t","name":"n"})"},
           {500, ""},
           {302, R"(<a href="/grant">moved</a>)", {{"Location", "/grant"}}},
           {200, R"({"ticket":"t"})"},
           {200, R"({"ticket":"t","name":7})"},
           {200, R"({"ticket":"t","name":"n"} {})"},
           {200, R"({"ticket":"t","ticket":"u","name":"n"})"},
           {200, "not json"},
           {200, R"({"ticket":"t","name":"a\u0000b"})"},
           {200, R"({"ticket":"t\u0000","name":"n"})"},
           {200, R"({"ticket":")" + std::string(128 << 10, 't') + R"(","name":"n"})"},
           {200, R"({"ticket":"t","name":")" + std::string(128 << 10, 'n') + R"("})"},
           {.fault = {.gate = std::make_shared<fakes::Gate>()}},
       }) {
    server.on("POST", "/marlow-online/ticket", reply);
    EXPECT_EQ(fetch(), "Invalid arguments in command 无法验证石阁联机资格，请确认已登录并已将游戏加入游戏库")
        << reply.body;
  }
  EXPECT_THAT(server.requests("/grant"), IsEmpty()) << "a redirect is never followed";
  for (const int status : {302, 999}) {
    server.on("POST", "/marlow-online/ticket", Reply{status, R"({"ticket":"t","name":"n"})"});
    EXPECT_EQ(fetch(), "Invalid arguments in command 无法验证石阁联机资格，请确认已登录并已将游戏加入游戏库")
        << "only a success is read as the answer";
  }
  // Any other success status will do as well as 200, here 201.
  server.on("POST", "/marlow-online/ticket", Reply{201, R"({"ticket":"t","name":"n"})"});
  EXPECT_EQ(fetch(), "t n");
}

// The launch asks the edition's server for the partner game's ticket, and for that game only.
class PartnerLaunch : public PartnerTicket {
 protected:
  // The base fixture is complete by now, so the app handle exists. The ticket source is the real
  // one, which makes a launch go through the same fetch as the tests above.
  PartnerLaunch() {
    ::setenv("PARTNER_GAME_ID", fakes::kPartnerGameId, 1);
    ::process::install_process_manager(
        app.handle, {database::Platform::Linux, data_root / "logs",
                     std::make_shared<client::compat::CompatEnvironment>(client::compat::CompatOptions{}),
                     std::make_shared<EditionPartnerTicket>(app.handle)});
  }

  // Installs a game that prints the two variables and exits.
  void install(const std::string& game_id) {
    const fs::path folder = sandbox / "games" / game_id;
    fakes::put_file(
        folder / "run.sh",
        "#!/bin/sh\necho \"session=${TOLVANE_MARLOW_SESSION-unset} name=${TOLVANE_MARLOW_NAME-unset}\"\n");
    // The launch executes the script directly, so it needs the execute permission.
    fs::permissions(folder / "run.sh", fs::perms::owner_all);
    const std::string version_id = "v-" + game_id;
    // One write borrow covers all three records that a launch reads: the status with the folder,
    // the installed version, and that version's launch options. It ends when the function returns.
    const auto db = database::interface::borrow_data_mut();
    db->applications.gameStatuses[game_id] =
        database::stored::Installed{database::install_type::Installed{}, version_id, folder};
    db->applications.installedGameVersion[game_id] = {game_id, version_id, database::Platform::Linux};
    database::GameVersion version{game_id, version_id};
    version.launches = {{"l0", "Play", "run.sh", database::Platform::Linux}};
    db->applications.gameVersions[version_id] = std::move(version);
  }

  std::string launch(const std::string& game_id) {
    const auto reply = block_on(pellum_app_lib::commands::launch_game(app.handle, game_id, 0));
    return reply ? *reply : "error: " + reply.error();
  }

  // What the game printed, once it has exited.
  std::string output_of(const std::string& game_id) {
    // The first event announces the running game and the second its exit, so two mean that the
    // output is complete.
    EXPECT_TRUE(fakes::eventually([&] { return app.ui->events("update_game/" + game_id).size() >= 2; }));
    for (const auto& entry : fs::directory_iterator(data_root / "logs" / game_id)) {
      // Each launch leaves two logs and a directory is listed in no fixed order, so the error log
      // is skipped by name.
      if (!entry.path().string().ends_with("-error.log")) return fakes::file_text(entry.path());
    }
    return "(no log)";
  }
};

TEST_F(PartnerLaunch, OnlyThePartnerGameGetsTheTicket) {
  install(fakes::kPartnerGameId);
  install("other-game");
  EXPECT_EQ(launch(fakes::kPartnerGameId), R"({"result":"Success"})");
  EXPECT_EQ(output_of(fakes::kPartnerGameId), "session=ticket-for-u1 name=ann (Marlow)\n");
  EXPECT_EQ(launch("other-game"), R"({"result":"Success"})");
  // ${NAME-unset} prints "unset" only for a variable that does not exist. An empty one would print
  // nothing, so this shows that neither was passed.
  EXPECT_EQ(output_of("other-game"), "session=unset name=unset\n");
  // One request after two launches: the other game did not ask for a ticket.
  EXPECT_EQ(ticket_requests().size(), 1u);

  server.on("POST", "/marlow-online/ticket", fakes::server_error(403, "Not in the library"));
  // Without a ticket the partner game is not started at all, and the fetch's message becomes the
  // launch's reply.
  EXPECT_EQ(launch(fakes::kPartnerGameId),
            "error: Invalid arguments in command 无法验证石阁联机资格，请确认已登录并已将游戏加入游戏库");
}

}  // namespace
}  // namespace edition::partner_ticket
