/*
 * Checks that the JSON reader and writer agree on the sample records, and pins down the wording
 * and position of the reader's errors. Most reader cases go through one helper that reads a text
 * and writes the result back, so a table row pairs an input with canonical JSON or with an error
 * message. Later tests cover the tagged union, the form of numbers, and strings, where reader and
 * writer are run over the same escapes.
 */
#include "common/json_reader.h"

#include "common/json_writer.h"

#include <gmock/gmock.h>

#include "common/json_writer.h"
#include "common/tests/sample_record.h"

namespace common::json {
namespace {

using Cases = std::initializer_list<std::pair<std::string, std::string>>;

// A value comes back as the writer's JSON and a failure as its message, so one string comparison
// serves both. The JSON has all five fields in declared order, whatever form the input took.
std::string outcome(std::string_view text) {
  const auto value = read<sample::Sample>(text);
  return value ? write(*value) : value.error();
}

TEST(JsonReader, AcceptsEveryFormOfARecord) {
  // What a Sample given only its two required fields becomes: the absent colour is null, and the
  // defaulted points and pairs are empty.
  const std::string bare = R"({"name":"n","size":1,"colour":null,"points":[],"pairs":{}})";
  // Sits under the unknown member "x", which the reader has to skip. A skip that recursed at each
  // level would need 100,000 nested calls here.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The last row packs in the rarer forms: a record as an array, a variant as an object holding
  // null, the largest u64, the limits of i32, a surrogate pair, and a map with the key "a" twice,
  // where the later [0,255] wins. A repeated unknown member such as "x" is accepted too, unlike a
  // repeated field.
  for (
      const auto& [text, expected] : Cases{
          {" \t\r\n{ \"size\" : 1 , \"name\" : \"n\" } \n", bare},
          {R"({"n\u0061me":"n","size":1,"colour":null})", bare},
          {R"({"x":[1,-2.5e3,{"a":{},"b":[null]},true,"\n"],"name":"n","x":)" + deep + R"(,"size":1})", bare},
          {R"(["n",1,null])", bare},
          {R"(["é\"\ud83d\ude00\/",18446744073709551615,{"Blue":null},[[-2147483648,null],{"x":2147483647,"seen":true}],{"a":[1,2],"a":[0,255]}])",
           R"({"name":"é\"😀/","size":18446744073709551615,"colour":"Blue","points":[{"x":-2147483648,"seen":null},{"x":2147483647,"seen":true}],"pairs":{"a":[0,255]}})"},
      }) {
    EXPECT_EQ(outcome(text), expected);
  }
}

TEST(JsonReader, RefusesWithTheFirstProblem) {
  // Columns count from 1 and give the character where the problem shows: the closing quote of the
  // second "size" is the 16th, the stray x the 23rd. Empty input gives column 0.
  for (const auto& [text, message] : Cases{
           {"", "EOF while parsing a value at line 1 column 0"},
           {"{\n }", "missing field `name` at line 2 column 2"},
           {R"({"Name":"n","size":1})", "missing field `name`"},
           {R"({"size":1,"size":1})", "duplicate field `size` at line 1 column 16"},
           {R"({"name":"n","size":1} x)", "trailing characters at line 1 column 23"},
           {R"({"name":"n","size":1,})", "trailing comma"},
           {"7", "invalid type: integer `7`, expected struct Sample"},
           {R"(["n",1])", "invalid length 2, expected struct Sample with 5 elements"},
           {R"(["n",1,null,[],{},0])", "trailing characters"},
           {R"({"name":null})", "invalid type: null, expected a string"},
           {R"({"points":null})", "invalid type: null, expected a sequence"},
           {R"({"size":"1"})", R"(invalid type: string "1", expected u64)"},
           {R"({"size":-1})", "invalid value: integer `-1`, expected u64"},
           {R"({"size":1.5})", "invalid type: floating point `1.5`, expected u64"},
           {R"({"size":1e3})", "invalid type: floating point `1e3`, expected u64"},
           {R"({"size":18446744073709551616})", "invalid type: floating point"},
           {R"({"size":01})", "invalid number"},
           {R"({"points":[{"x":2147483648}]})", "invalid value: integer `2147483648`, expected i32"},
           {R"({"points":[{"seen":1}]})", "invalid type: integer `1`, expected a boolean"},
           {R"({"colour":"red"})", "unknown variant `red`, expected one of `Red`, `Green`, `Blue`"},
           {R"({"colour":{"Red":1}})", "invalid type: integer `1`, expected unit"},
           {R"({"pairs":{"a":[1]}})", "invalid length 1, expected an array of length 2"},
           {R"({"pairs":{"a":[1,2,3]}})", "trailing characters"},
           {R"({"pairs":{"a":[1,256]}})", "invalid value: integer `256`, expected u8"},
           {R"({"x":[1}})", "expected `,` or `]`"},
           {R"({"x":{1:2}})", "key must be a string"},
           {R"({"name":"\ud83d"})", "lone surrogate"},
           {"{\"name\":\"\xff\"}", "invalid unicode code point"},
           {"{\"name\":\"\n\"}", "control character"},
       }) {
    // Only the start is compared, so a row may leave out the position; the next check still
    // demands one at the end of the message.
    EXPECT_THAT(outcome(text), testing::StartsWith(message)) << text;
    EXPECT_THAT(outcome(text), testing::ContainsRegex(" at line [0-9]+ column [0-9]+$"));
  }
}

TEST(JsonReader, FindsTheTagOfAnInternallyTaggedUnionAnywhere) {
  const auto shape = [](std::string_view text) -> std::string {
    const auto value = read<sample::Shape>(text);
    if (!value) return value.error();
    if (const auto* circle = std::get_if<sample::Circle>(&value->value))
      return fmt::format("circle {}", circle->radius);
    return "dot";
  };
  // A missing radius or an unknown tag is reported at the closing brace, column 17, but a repeated
  // tag right after its second key, column 20. The dot row shows that a radius of the wrong type
  // does not matter to a variant without one.
  for (const auto& [text, expected] : Cases{
           {R"({"radius":3,"kind":"circle"})", "circle 3"},
           {R"( {"kind":"dot","radius":"anything","x":[1]} )", "dot"},
           {R"({"kind":"circle"})", "missing field `radius` at line 1 column 17"},
           {R"({"radius":3})", "missing field `kind` at line 1 column 12"},
           {R"({"kind":"square"})",
            "unknown variant `square`, expected one of `circle`, `dot` at line 1 column 17"},
           {R"({"kind":"dot","kind":"dot"})", "duplicate field `kind` at line 1 column 20"},
           {R"({"kind":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
           {R"({"kind":"circle","radius":-1})",
            "invalid value: integer `-1`, expected u32 at line 1 column 28"},
           {R"(["circle",3])",
            "invalid type: sequence, expected internally tagged enum Shape at line 1 column 0"},
       }) {
    EXPECT_EQ(shape(text), expected) << text;
  }
}

TEST(JsonWriter, WritesNumbersWithAFractionInTheirShortestForm) {
  EXPECT_EQ(common::json::write(std::vector<double>{0.5, 0.22112935182564392, 3, 1e21, -2.5e-7}),
            "[0.5,0.22112935182564392,3,1e+21,-2.5e-07]");
  EXPECT_EQ(common::json::write(std::map<std::string, std::pair<double, std::string>>{{"k\"", {0.1, "\n"}}}),
            R"({"k\"":[0.1,"\n"]})");
}

TEST(JsonWriter, WritesAnInternallyTaggedUnionWithItsTagFirstAsItIsRead) {
  for (const sample::Shape& shape : {sample::Shape{sample::Circle{3}}, sample::Shape{sample::Dot{}}}) {
    const std::string text = common::json::write(shape);
    EXPECT_EQ(text, shape.value.index() == 0 ? R"({"kind":"circle","radius":3})" : R"({"kind":"dot"})");
    EXPECT_EQ(read<sample::Shape>(text)->value.index(), shape.value.index());
  }
}

// Strings are scanned eight bytes a step, so each character is tried at every offset of a longer string.
TEST(JsonText, StringsCarryEachCharacterWhereverItFalls) {
  // The first row states its length, since a string_view made from the bare literal would end at
  // the zero byte and be empty.
  const std::initializer_list<std::pair<std::string_view, std::string_view>> escapes{
      {std::string_view("\0", 1), R"(\u0000)"},
      {"\x01", R"(\u0001)"},
      {"\x1f", R"(\u001f)"},
      {"\b", R"(\b)"},
      {"\t", R"(\t)"},
      {"\n", R"(\n)"},
      {"\f", R"(\f)"},
      {"\r", R"(\r)"},
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"/", "/"},
      {"\x7f", "\x7f"},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& [raw, escaped] : escapes) {
    // Offsets 0 to 17 put the character at each place of an eight-byte step and beyond two whole
    // steps. The ten letters after it leave a full step to scan even at offset 0.
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string before(at, 'a');
      const std::string text = before + std::string(raw) + "bcdefghijk";
      const std::string json = '"' + before + std::string(escaped) + "bcdefghijk\"";
      EXPECT_EQ(write(text), json) << at;
      EXPECT_EQ(read<std::string>(json), text) << at;
    }
  }
  for (std::size_t at = 0; at <= 17; ++at) {
    const std::string before(at, 'a');
    // Reported at the closing quote: the opening quote, the letters before, the bad byte, ten
    // letters and the last quote add up to at + 13. The control character below is reported where
    // it stands, at + 2.
    EXPECT_EQ(read<std::string>('"' + before + "\xFF" + "bcdefghijk\"").error(),
              fmt::format("invalid unicode code point at line 1 column {}", at + 13));
    EXPECT_EQ(
        read<std::string>('"' + before + "\x01" + "bcdefghijk\"").error(),
        fmt::format("control character (\\u0000-\\u001F) found while parsing a string at line 1 column {}",
                    at + 2));
  }
}

}  // namespace
}  // namespace common::json
