#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/value.hpp>

#include "common/schema.h"
#include "framework/app.h"
#include "framework/command.h"

// The contacts directory and the messaging session: calls of the edition's contacts service made with the
// signed-in account's contacts token, which never reaches the page.
namespace edition::contacts {

using common::Async;
using framework::AppHandle;
using framework::Reply;

// The only webview that may reach the contacts service through us.
inline constexpr std::string_view kFrontendWebview = "frontend";

namespace directory_message {
inline constexpr std::string_view kForbidden = "无权访问通讯录";
inline constexpr std::string_view kInvalidRequest = "通讯录参数无效";
inline constexpr std::string_view kNoToken = "请重新登录客户端以启用托凡通讯录";
inline constexpr std::string_view kNoClient = "连接不可用";
inline constexpr std::string_view kUnreachable = "无法连接托凡通讯录";
inline constexpr std::string_view kServiceFailed = "托凡通讯录服务暂不可用";
inline constexpr std::string_view kInvalidAnswer = "通讯录响应无效";
inline constexpr std::string_view kAccountSwitched = "账号已切换";
inline constexpr std::string_view kRequestFailed = "通讯录请求失败，请重新登录后重试";
inline constexpr std::size_t kMaxMessageCharacters = 120;
}  // namespace directory_message

namespace session_message {
inline constexpr std::string_view kNoClient = "通讯录连接不可用";
inline constexpr std::string_view kProfileUnreachable = "无法连接托凡账号服务";
inline constexpr std::string_view kProfileFailed = "托凡账号服务暂不可用";
inline constexpr std::string_view kProfileInvalid = "托凡账号响应无效";
inline constexpr std::string_view kSignInExpired = "托凡登录已过期，请重新登录客户端";
inline constexpr std::string_view kTokenUnreachable = "无法连接托凡消息服务";
inline constexpr std::string_view kTokenFailed = "托凡消息授权失败";
inline constexpr std::string_view kTokenInvalid = "托凡消息服务响应无效";
inline constexpr std::string_view kNoSession = "无法取得托凡消息授权";
inline constexpr std::string_view kCheckFailed = "通讯录账号校验失败";
}  // namespace session_message

namespace directory {

using common::schema::field;
using common::schema::record;

struct Profile {
  static constexpr auto describe() { return record("variant DirectoryRequest::Profile"); }
};
struct Friends {
  std::uint32_t page = 0;
  static constexpr auto describe() {
    return record("variant DirectoryRequest::Friends", field("page", &Friends::page));
  }
};
struct Following {
  std::uint32_t page = 0;
  static constexpr auto describe() {
    return record("variant DirectoryRequest::Following", field("page", &Following::page));
  }
};
struct Search {
  std::string name;
  std::uint32_t page = 0;
  static constexpr auto describe() {
    return record("variant DirectoryRequest::Search", field("name", &Search::name),
                  field("page", &Search::page));
  }
};
struct Follow {
  std::uint64_t id = 0;
  static constexpr auto describe() {
    return record("variant DirectoryRequest::Follow", field("id", &Follow::id));
  }
};
struct ChatPeer {
  std::uint64_t id = 0;
  static constexpr auto describe() {
    return record("variant DirectoryRequest::ChatPeer", field("id", &ChatPeer::id));
  }
};

}  // namespace directory

struct DirectoryRequest {
  std::variant<directory::Profile, directory::Friends, directory::Following, directory::Search,
               directory::Follow, directory::ChatPeer>
      value;
  static constexpr auto describe_union() {
    return common::schema::tagged_union("DirectoryRequest", "action", "profile", "friends", "following",
                                        "search", "follow", "chatPeer");
  }
};

// CONTACTS_API_BASE followed by the endpoint's name.
std::string contacts_api_url(std::string_view endpoint);

// Only the UI's own webview is served, and that is checked before the request counts.
Async<Reply> contacts_directory(AppHandle app, framework::Webview caller,
                                framework::Argument<DirectoryRequest> request);
// The messaging session that contacts_session replies with.
struct Session {
  // As the service gives it, a number or a text.
  boost::json::value zim_app_id;
  std::string zim_token;
  std::string tx_im_user_id;

  static constexpr auto describe() {
    using common::schema::field;
    return common::schema::record("ContactsSession", field("zim_app_id", &Session::zim_app_id),
                                  field("zim_token", &Session::zim_token),
                                  field("tx_im_user_id", &Session::tx_im_user_id));
  }
};

Async<Reply> contacts_session(AppHandle app, framework::Webview caller);

}  // namespace edition::contacts
