#include "common/json_writer.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

namespace common::json::detail {
namespace {

bool has_double(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::double_: return true;
    case boost::json::kind::array:
      for (const auto& element : value.get_array()) {
        if (has_double(element)) return true;
      }
      return false;
    case boost::json::kind::object:
      for (const auto& member : value.get_object()) {
        if (has_double(member.value())) return true;
      }
      return false;
    default: return false;
  }
}

void append(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::double_:
      // As JavaScript writes them; JSON has no form for the others.
      if (!std::isfinite(value.get_double())) {
        out += "null";
      } else {
        char digits[32];
        const auto written = std::to_chars(digits, digits + sizeof digits, value.get_double());
        out.append(digits, written.ptr);
      }
      return;
    case boost::json::kind::array: {
      out += '[';
      const char* separator = "";
      for (const auto& element : value.get_array()) {
        out += std::exchange(separator, ",");
        append(out, element);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      out += '{';
      const char* separator = "";
      for (const auto& member : value.get_object()) {
        out += std::exchange(separator, ",");
        out += boost::json::serialize(member.key());
        out += ':';
        append(out, member.value());
      }
      out += '}';
      return;
    }
    default: out += boost::json::serialize(value);
  }
}

}  // namespace

std::string serialize(const boost::json::value& document) {
  if (!has_double(document)) return boost::json::serialize(document);
  std::string out;
  append(out, document);
  return out;
}

}  // namespace common::json::detail
