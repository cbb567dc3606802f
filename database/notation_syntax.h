#pragma once

#include <string>
#include <string_view>

// What the writer and the reader of the database's text notation share.
namespace database::notation {

// Carries a finished message from any depth out to the caller of the writer or the reader.
struct Failure {
  std::string message;
};

// The length in bytes of the plain identifier at the start of `text`.
std::size_t plain_identifier_size(std::string_view text);
// The same for the wider set of characters that may follow "r#".
std::size_t raw_identifier_size(std::string_view text);

// A name as it is written: plain, or with "r#" when it has to be. Fails for what is no identifier at all.
void append_identifier(std::string& out, std::string_view name);
// A name as messages show it.
std::string show_identifier(std::string_view name);

// Keeps hostile nesting from exhausting the stack.
class DepthBudget {
 public:
  static constexpr std::string_view kExceeded = "Exceeded the nesting limit";

  [[nodiscard]] bool enter() { return ++depth_ <= 128; }
  void leave() { --depth_; }

 private:
  int depth_ = 0;
};

}  // namespace database::notation
