/*
 * Runs an AppHandle from AppBuilder, with a recording backend or with none, through events,
 * managed values, URI requests and command calls. The last two count answers: each request or call
 * must get one, even when its handler answers twice, drops the responder or fails.
 */
#include "framework/app.h"

#include <future>

#include "testing/recording_backend.h"
#include "testing/sandbox_test.h"

namespace framework {
namespace {

using testing::ElementsAre;
using App = fakes::SandboxTest;

TEST_F(App, EventsReachWebviewsAndListenersOfTheirName) {
  const auto ui = std::make_shared<fakes::RecordingBackend>();
  const AppHandle app = AppBuilder().build(ui);
  std::vector<std::string> heard;
  app.listen("a/b:c_d-1", [&](const std::string& json) { heard.push_back(json); });

  EXPECT_TRUE(ui->page_emits(app, "a/b:c_d-1", "1"));
  EXPECT_TRUE(ui->page_emits(app, "other", "2"));
  // The quote makes the name invalid. The event must reach neither the backend nor a listener, so
  // it is absent from both lists below.
  EXPECT_FALSE(ui->page_emits(app, "not'allowed", "3"));
  EXPECT_THAT(ui->events(), ElementsAre("a/b:c_d-1 1", "other 2"));
  EXPECT_THAT(heard, ElementsAre("1"));
}

TEST_F(App, FirstManagedValueOfATypeStays) {
  const AppHandle app = AppBuilder().build(nullptr);
  app.manage<int>(1);
  app.manage<int>(2);
  // Read through a copy of the handle, which must see the same managed values.
  EXPECT_EQ(AppHandle(app).state<int>(), 1);
  EXPECT_THAT(fatal_message_of([&] { app.state<long>(); }), testing::HasSubstr("not managed"));
}

// Answers twice, of which only the 201 may count, or fails before answering, which the page must
// see as a 500.
common::Async<> handle(UriSchemeRequest request, UriSchemeResponder responder) {
  if (request.uri.ends_with("crash")) common::fatal("crash");
  responder.respond({.status = 201});
  responder.respond({.status = 202});
  co_return;
}

TEST_F(App, EveryUriRequestGetsExactlyOneAnswer) {
  fatal_errors_expected = true;
  const AppHandle app = AppBuilder().register_asynchronous_uri_scheme("x", handle).build(nullptr);
  // No handler is registered for the scheme "y", hence the 404.
  for (const auto& [uri, status] : {std::pair{"x://h/fine", 201}, {"x://h/crash", 500}, {"y://h/", 404}}) {
    // Shared because std::function needs a callable that can be copied, and a promise can only be
    // moved.
    const auto answer = std::make_shared<std::promise<int>>();  // Throws when it is set twice.
    app.handle_uri_request(
        {.uri = uri}, UriSchemeResponder([answer](auto response) { answer->set_value(response.status); }));
    EXPECT_EQ(answer->get_future().get(), status);
  }
}

TEST_F(App, EveryCommandCallGetsExactlyOneReply) {
  const auto dispatch = [](const AppHandle&, InvokeCall& call, InvokeResponder& responder) {
    if (call.command == "silent") return true;  // The responder is dropped unused.
    if (call.command != "echo") return false;
    responder.reply(call.payload);
    // The first reply() has emptied the responder, so this one does nothing.
    responder.reply("twice");
    return true;
  };
  const AppHandle app = AppBuilder().invoke_handler(dispatch).build(nullptr);
  for (const auto& [command, reply] : {std::pair{"echo", InvokeReply("{\"a\":1}")},
                                       {"silent", std::unexpected("no reply")},
                                       {"other", std::unexpected("Command other not found")}}) {
    // A list, so that a second reply would show up as an extra element. It is checked right after
    // the call, so the reply must have arrived by then.
    std::vector<InvokeReply> replies;
    app.handle_invoke({.command = command, .payload = "{\"a\":1}"},
                      InvokeResponder([&](InvokeReply got) { replies.push_back(std::move(got)); }));
    EXPECT_THAT(replies, ElementsAre(reply)) << command;
  }
}

}  // namespace
}  // namespace framework
