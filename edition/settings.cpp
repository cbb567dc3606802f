#include "edition/settings.h"

#include <arpa/inet.h>

#include <fmt/core.h>
#include <cctype>

#include <string_view>

#include "common/json_writer.h"
#include "common/text.h"
#include "edition/edition.h"
#include "remote/url.h"

namespace edition::settings {

namespace {

using remote::Url;

enum class Form { Server, ApiBase, Origin, Address, GameId };

struct Setting {
  std::string_view name;
  const std::string& (*value)();
  Form form;
};

constexpr Setting kSettings[] = {
    {"EDITION_SERVER_URL", edition::EDITION_SERVER_URL, Form::Server},
    {"CONTACTS_API_BASE", edition::CONTACTS_API_BASE, Form::ApiBase},
    {"PARTNER_GAME_ID", edition::PARTNER_GAME_ID, Form::GameId},
    {"PELLUM_WEBSITE_ORIGIN", edition::PELLUM_WEBSITE_ORIGIN, Form::Origin},
    {"PELLUM_WEBSITE_WWW_ORIGIN", edition::PELLUM_WEBSITE_WWW_ORIGIN, Form::Origin},
    {"PELLUM_DOCUMENTATION_URL", edition::PELLUM_DOCUMENTATION_URL, Form::Address},
    {"PELLUM_TROUBLESHOOTING_URL", edition::PELLUM_TROUBLESHOOTING_URL, Form::Address},
    {"PELLUM_SUPPORT_URL", edition::PELLUM_SUPPORT_URL, Form::Address},
    {"PELLUM_CAPTCHA_SCRIPT_URL", edition::PELLUM_CAPTCHA_SCRIPT_URL, Form::Address},
};

std::string_view described(Form form) {
  switch (form) {
    case Form::Server: return "an https URL of a host and a port, ending in \"/\"";
    case Form::ApiBase: return "an https URL ending in \"tq_api/\"";
    case Form::Origin: return "an https origin, with no path";
    case Form::Address: return "an https URL";
    case Form::GameId: return "a game id, a UUID of 36 characters";
  }
  return "";
}

bool is_loopback(const Url& url) {
  const std::string host = url.host();
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return (ntohl(address.s_addr) >> 24) == 127;
  return host == "localhost" || host == "::1";
}

bool is_uuid(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t at = 0; at < id.size(); ++at) {
    const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
    const char c = id[at];
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A value is taken only as it is written: what a browser would write differently is refused, so that every
// comparison with it (a stored server, a message's origin) means what it says.
bool has_form(std::string_view value, Form form) {
  if (form == Form::GameId) return is_uuid(value);
  const auto url = Url::parse(value);
  if (!url) return false;
  if (url->scheme() != "https" && !(url->scheme() == "http" && is_loopback(*url))) return false;
  switch (form) {
    case Form::Server: return value == url->origin() + "/";
    case Form::ApiBase: return value == url->origin() + url->path() && url->path().ends_with("/tq_api/");
    case Form::Origin: return value == url->origin();
    case Form::Address: return value == url->str();
    case Form::GameId: return false;
  }
  return false;
}

}  // namespace

std::expected<void, std::string> check() {
  for (const Setting& setting : kSettings) {
    const std::string& value = setting.value();
    if (has_form(value, setting.form)) continue;
    return std::unexpected(fmt::format("{} must be {}, not {}", setting.name, described(setting.form),
                                       common::debug_quoted(value)));
  }
  return {};
}

std::string page_edition() {
  return common::json::write(PageEdition{
      .websiteOrigin = edition::PELLUM_WEBSITE_ORIGIN(),
      .websiteWwwOrigin = edition::PELLUM_WEBSITE_WWW_ORIGIN(),
      .contactsApiBase = edition::CONTACTS_API_BASE(),
      .documentationUrl = edition::PELLUM_DOCUMENTATION_URL(),
      .troubleshootingUrl = edition::PELLUM_TROUBLESHOOTING_URL(),
      .supportUrl = edition::PELLUM_SUPPORT_URL(),
      .captchaScriptUrl = edition::PELLUM_CAPTCHA_SCRIPT_URL(),
  });
}

}  // namespace edition::settings
