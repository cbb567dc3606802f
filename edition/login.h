#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/async.h"
#include "common/headers.h"
#include "framework/app.h"
#include "remote/url.h"

// The sign-in with an account of the edition's account service (password, SMS code or QR token), done as a
// browser would: sign in for a session cookie and approve a device request with it. The device handshake
// that follows is the client's own; after it, keep the contacts session that the sign-in brought.
namespace edition::login {

inline constexpr std::string_view kProvider = "tolvane";

namespace login_message {
inline constexpr std::string_view kInvalidServer = "服务器地址无效";
inline constexpr std::string_view kAccountUnreachable = "无法连接账号服务";
inline constexpr std::string_view kNoSession = "登录会话创建失败";
inline constexpr std::string_view kWrongSmsCode = "手机号或验证码不正确，或验证码已过期";
inline constexpr std::string_view kWrongQrToken = "扫码授权无效，请刷新二维码";
inline constexpr std::string_view kWrongPassword = "账号或密码不正确";
inline constexpr std::string_view kAccountBlocked = "账号暂不可登录";
inline constexpr std::string_view kTooManyAttempts = "登录过于频繁，请稍后再试";
inline constexpr std::string_view kAccountServiceDown = "账号服务暂时不可用";
inline constexpr std::string_view kInvalidSignInAnswer = "登录响应无效";
inline constexpr std::string_view kNeedsVerification = "该账号需要额外验证，请使用浏览器验证";
inline constexpr std::string_view kDeviceAuthFailed = "设备授权失败";
inline constexpr std::string_view kInvalidDeviceAnswer = "设备响应无效";
inline constexpr std::string_view kDeviceUnreachable = "设备连接失败";
inline constexpr std::string_view kDeviceLinkFailed = "设备关联失败";
inline constexpr std::string_view kInvalidApproval = "设备授权响应无效";
inline constexpr std::string_view kNoContactsSession = "通讯录授权缺失，请重新登录";
inline constexpr std::string_view kInvalidOwner = "通讯录账号无效";
inline constexpr std::string_view kInvalidContactsToken = "通讯录凭据无效";
}  // namespace login_message

// A sign-in whose device request is approved.
struct Approved {
  // The one-time pair's token, for the device handshake.
  std::string token;
  // The sign-in's answer, which holds the contacts session.
  boost::json::value signed_in;
};

// The approval, or the message of the step that failed. Only against the edition's own server.
common::Async<std::expected<Approved, std::string>> approve_device(boost::json::object body,
                                                                   std::string method);

// Keeps the contacts session of the sign-in once its account is the one signed in now.
std::expected<void, std::string> store_contacts(const framework::AppHandle& app, const Approved& approved);

// "pellum-token=<value>" from the first set-cookie value, in the order received, that is printable ASCII and
// whose part before ";" begins so.
std::optional<std::string> find_session_cookie(const common::Headers& headers);

// "api/v1/client/auth" on the edition's server.
std::expected<remote::Url, std::string> client_auth_url(const remote::Url& edition_server);

}  // namespace edition::login
