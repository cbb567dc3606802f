#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

// HTTP header fields in their order, repeats included. Names compare without regard to case.
using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// The first value of that name.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);
void remove_header(Headers& headers, std::string_view name);

bool is_http_token(std::string_view text);
// False for control characters other than tab, with which a value could end its own line.
bool is_header_value(std::string_view value);

}  // namespace common
