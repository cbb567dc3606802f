#include "framework/command.h"

#include <boost/json/parse.hpp>

namespace framework {

Argument<boost::json::value> Arguments::read_value(std::string_view key) const {
  std::error_code failure;
  boost::json::value payload = boost::json::parse(json, failure);
  const boost::json::value* found = payload.is_object() ? payload.as_object().if_contains(key) : nullptr;
  if (!found) return std::unexpected(missing(key));
  return *found;
}

}  // namespace framework
