/*
 * Checks the TypeScript text that typescript() and module() give back, by looking for expected
 * line endings in it or comparing it whole. Most tests build small commands from a signature and a
 * stub handler; the writer reads a command's name and signature alone, so the stubs are never run.
 * The last test takes the application's own tables instead, so a change there that alters the text
 * fails until the committed module is written again.
 */
#include "tools/ui_types/ui_types.h"

#include "common/tests/sample_record.h"
#include "testing/sandbox.h"

namespace ui_types {
namespace {

using namespace testing;
using namespace pellum_app_lib::dispatcher;
using common::schema::AnyJson;
using common::schema::Encoded;
using common::schema::field;
using common::schema::Partial;
using common::schema::record;

// Takes one Given per argument type, so the handler's parameters match the signature it is paired
// with.
template <class... Arguments>
pellum_app_lib::Reply no_reply(const pellum_app_lib::AppHandle&, Given<Arguments>...) {
  return "null";
}

// A main command named call, with that signature.
template <class R, class... Arguments>
constexpr Command call(Gives<R, Arguments...> signature) {
  // R and Arguments are deduced from the signature, which keeps the stub in step with it. The
  // fixed name is why the expected map lines start with "  call: ".
  return {"call", Runs::Main, run<no_reply<Arguments...>>, signature};
}

// With no fields, this variant is written as its tag alone: { type: "Remote"; }.
struct Remote {
  static constexpr auto describe() { return record("Remote"); }
};
struct Local {
  std::string folder;
  static constexpr auto describe() { return record("Local", field("folder", &Local::folder)); }
};
using Place = std::variant<Remote, Local>;
// A union with a name is declared once and referred to by it; one without would be written in
// place, in parentheses.
constexpr std::string_view union_name(const Place&) { return "Place"; }

// Another record that calls itself Point.
struct OtherPoint {
  std::string label;
  static constexpr auto describe() { return record("Point", field("label", &OtherPoint::label)); }
};

// Uses EXPECT because ASSERT cannot return from a function with a result; on failure the empty
// text lets the caller's checks fail in turn.
std::string written(const Command& command) {
  const Command table[] = {command};
  auto text = typescript(table);
  EXPECT_TRUE(text) << text.error();
  return text.value_or("");
}

// The lines are looked for one by one, so neither their order nor their being adjacent is checked.
struct Case {
  std::string_view what;
  Command command;
  std::vector<std::string> lines;
};

TEST(UiTypes, WritesEachKindOfValueAsTheJsonThatCarriesIt) {
  // Keys are split at spaces and paired with the types in order: "hard index" gives hard the
  // optional bool, hence "hard?: boolean | null", and index the integer. A list's element whose
  // text has a space gets parentheses, as in (string | null)[].
  const std::vector<Case> cases = {
      {"no arguments", call(gives<void>()), {"  call: { args: Record<string, never>; reply: null };"}},
      {"an optional argument may be left out",
       call(takes<std::optional<bool>, std::uint64_t>("hard index").gives<std::string>()),
       {"  call: { args: { hard?: boolean | null; index: number; }; reply: string };"}},
      {"a record, with what it holds declared by name",
       call(gives<sample::Sample>()),
       {"  call: { args: Record<string, never>; reply: Sample };", "export interface Sample {",
        "  name: string;", "  colour: Colour | null;", "  points: Point[];",
        "  pairs: Record<string, [number, number]>;", "export interface Point {", "  seen: boolean | null;",
        "export const Colour = {", "  Red: \"Red\",",
        "export type Colour = (typeof Colour)[keyof typeof Colour];"}},
      {"a list of optional values",
       call(gives<std::vector<std::optional<std::string>>>()),
       {"  call: { args: Record<string, never>; reply: (string | null)[] };"}},
      {"a named tagged union",
       call(gives<std::pair<std::optional<Place>, bool>>()),
       {"  call: { args: Record<string, never>; reply: [Place | null, boolean] };",
        "export type Place =", "  | { type: \"Remote\"; }", "  | { type: \"Local\"; folder: string; };"}},
      {"an internally tagged union, tagged by its own member",
       call(takes<sample::Shape>("shape").gives<AnyJson>()),
       {"  call: { args: { shape: Shape; }; reply: unknown };",
        "export type Shape =", "  | { kind: \"circle\"; radius: number; }", "  | { kind: \"dot\"; };"}},
      {"a JSON text, and members to merge",
       call(takes<Partial<sample::Point>>("changes").gives<Encoded<Local>>()),
       {"  call: { args: { changes: Partial<Point>; }; reply: Encoded<Local> };"}},
  };
  for (const Case& test : cases) {
    const std::string text = written(test.command);
    for (const std::string& line : test.lines) {
      // The added newline pins the end of the line, so text that merely begins the same way does
      // not match.
      EXPECT_THAT(text, HasSubstr(line + "\n")) << test.what << "\n" << text;
    }
  }
}

TEST(UiTypes, WritesEachEventWithItsPayload) {
  using Table = framework::events::Table<framework::events::Event<"plain/done", std::nullptr_t>,
                                         framework::events::Event<"progress", std::optional<double>>,
                                         framework::events::Pattern<"point/", "<point id>", sample::Point>>;
  // With no commands passed, Point can only be declared through the pattern event's payload.
  const auto text = typescript({}, Table::kRows);
  ASSERT_TRUE(text) << text.error();
  for (const std::string_view line :
       {"export interface Events {", "  \"plain/done\": null;", "  progress: number | null;",
        "  // point/<point id>", "  [name: `point/${string}`]: Point;", "export interface Point {"}) {
    EXPECT_THAT(*text, HasSubstr(std::string(line) + "\n")) << *text;
  }
}

TEST(UiTypes, FailsWhenTwoTypesWouldTakeOneName) {
  // Types are compared by address, so one record used twice would pass; here two descriptions
  // share the name Point, and the second sets the error that finish() returns.
  const Command table[] = {{"first", Runs::Main, run<no_reply<>>, gives<sample::Point>()},
                           {"second", Runs::Main, run<no_reply<>>, gives<OtherPoint>()}};
  const auto text = typescript(table);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "two types are named `Point`");
}

// The UI is checked against the committed module; it must be what the table gives now.
TEST(UiTypes, TheUiModuleIsTheOneTheCommandTableGives) {
  const auto text = module();
  ASSERT_TRUE(text) << text.error();
  // Comparing inside EXPECT_TRUE keeps a failure to the short hint, without printing both modules.
  EXPECT_TRUE(*text == fakes::file_text(std::filesystem::path(PELLUM_SOURCE_DIR) / kModulePath))
      << kModulePath << " is out of date: `make ui-types` writes it again";
}

}  // namespace
}  // namespace ui_types
