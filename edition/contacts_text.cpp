#include "edition/contacts_text.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <vector>

#include "common/text.h"

namespace edition::contacts {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The size of the last character of `text`, or nothing when it is not UTF-8 there.
std::optional<common::CodePoint> last_code_point(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && text.size() - start < 4) {
    --start;
    if (!common::is_utf8_continuation(text[start])) break;
  }
  const auto found = common::first_code_point(text.substr(start));
  if (!found || start + found->size != text.size()) return std::nullopt;
  return found;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  for (auto first = common::first_code_point(text); first && is_white_space(first->value);
       first = common::first_code_point(text)) {
    text.remove_prefix(first->size);
  }
  for (auto last = last_code_point(text); last && is_white_space(last->value); last = last_code_point(text)) {
    text.remove_suffix(last->size);
  }
  return text;
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
    const auto next = common::first_code_point(text.substr(end));
    end += next ? next->size : 1;
  }
  return std::string(text.substr(0, end));
}

std::string write_sorted(const boost::json::object& object) {
  std::vector<const boost::json::key_value_pair*> members;
  for (const auto& pair : object) members.push_back(&pair);
  std::ranges::sort(members, {}, [](const boost::json::key_value_pair* pair) { return pair->key(); });
  boost::json::object sorted;
  for (const auto* pair : members) sorted.emplace(pair->key(), pair->value());
  return boost::json::serialize(sorted);
}

std::optional<boost::json::value> parse_json(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(*body, error);
  if (error) return std::nullopt;
  return value;
}

bool is_status_200(const boost::json::value& answer) {
  const boost::json::value* status = member(answer, "status");
  return status && ((status->is_int64() && status->get_int64() == 200) ||
                    (status->is_uint64() && status->get_uint64() == 200));
}

const boost::json::value* member(const boost::json::value& value, std::string_view key) {
  return value.is_object() ? value.get_object().if_contains(key) : nullptr;
}

}  // namespace edition::contacts
