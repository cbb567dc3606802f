/*
 * Tests the typed event table with a small sample of its own. Static assertions show which names
 * and payloads compile; the running test shows the names and JSON that reach the backend, and what
 * a failing backend leads to.
 */
#include "framework/event.h"

#include "testing/recording_backend.h"
#include "testing/sandbox_test.h"

namespace framework::events {
namespace {

using testing::ElementsAre;
using Events = fakes::SandboxTest;

struct Point {
  int x;
  static constexpr auto describe() {
    return common::schema::record("Point", common::schema::field("x", &Point::x));
  }
};

using Sample =
    Table<Event<"moved", Point>, Event<"done", std::nullptr_t>, Pattern<"item/", "<item id>", int>>;

// Whether code that emits `name` with a `Payload` compiles.
template <Name name, class Payload>
constexpr bool emits = requires(const AppHandle& app, const Payload& payload) {
  // Inside a template, a call that does not fit makes the value false instead of stopping the
  // build, so misuse can be asserted.
  Sample::emit<name>(app, payload);
};
template <Name name, class Payload>
constexpr bool emits_for_id = requires(const AppHandle& app, const Payload& payload) {
  // The empty id only gives the call its shape; this expression is never run.
  Sample::emit<name>(app, std::string_view(), payload);
};

static_assert(emits<"moved", Point> && emits<"done", std::nullptr_t> && emits_for_id<"item/", int>);
static_assert(!emits<"moving", Point>, "a name that no row has");
static_assert(!emits<"moved", std::string> && !emits<"done", Point>, "a payload of another type");
static_assert(!emits<"item/", int> && !emits_for_id<"moved", Point>,
              "a family needs its id, a single event none");

TEST_F(Events, GoOutUnderTheirRowsNameWithThePayloadAsJson) {
  const auto ui = std::make_shared<fakes::RecordingBackend>();
  const AppHandle app = AppBuilder().build(ui);
  EXPECT_TRUE(Sample::emit<"moved">(app, Point{3}));
  Sample::emit_or_fatal<"done">(app, nullptr);
  // Bytes that a name may not hold become a colon and two hex digits: the blank is :20 and "é" is
  // its two UTF-8 bytes, :C3:A9. The colon itself becomes :3A, so it cannot be taken for the start
  // of an escape.
  EXPECT_TRUE(Sample::emit<"item/">(app, "a b:c/d-é", 7));
  EXPECT_THAT(ui->events(), ElementsAre(R"(moved {"x":3})", "done null", "item/a:20b:3Ac/d-:C3:A9 7"));

  // With a failing backend, emit() reports false, while emit_or_fatal() ends in a fatal error that
  // names the event.
  ui->broken = true;
  EXPECT_FALSE(Sample::emit<"moved">(app, Point{4}));
  EXPECT_EQ(fatal_message_of([&] { Sample::emit_or_fatal<"done">(app, nullptr); }),
            "Failed to emit event done");
}

// Code outside the tables cannot send an event by a name of its own.
template <class App>
concept EmitsByName = requires(const App& app) {
  // Depends on the template parameter, so a call that is not open to this code gives false rather
  // than a build error.
  app.emit(std::string(), std::string());
};
static_assert(!EmitsByName<AppHandle>);

}  // namespace
}  // namespace framework::events
