#include "common/text.h"

#include <gtest/gtest.h>

namespace common {
namespace {

// Long texts are scanned several bytes at a time, so each case is tried at every offset of such a text.
TEST(Text, FindsTheFirstByteOutsideACharacterWhereverItFalls) {
  const std::initializer_list<std::pair<std::string_view, bool>> cases{
      {"\xC3\xA9", true},          // é
      {"\xF0\x9F\x8E\xAE", true},  // A four-byte character.
      {"\xFF", false},             // Never in UTF-8.
      {"\x80", false},             // A continuation with nothing before it.
      {"\xC3", false},             // A lead byte followed by ASCII.
      {"\xE2\x82", false},         // A character cut short.
      {"\xC0\xAF", false},         // An overlong form.
  };
  for (const auto& [inserted, valid] : cases) {
    for (std::size_t at = 0; at <= 80; ++at) {
      std::string text(80, 'a');
      text.insert(at, inserted);
      EXPECT_EQ(find_invalid_utf8(text), valid ? std::nullopt : std::optional(at)) << at;
      EXPECT_EQ(find_invalid_utf8(text + "\xFF"), valid ? std::optional(text.size()) : std::optional(at))
          << at;
    }
  }
}

}  // namespace
}  // namespace common
