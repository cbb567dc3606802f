/*
 * Sends one signed request to the server's API root and tells from its outcome whether the server
 * can be reached.
 */
#include "src/commands/online.h"

#include "remote/requests.h"

namespace pellum_app_lib::commands {

Async<Reply> check_online(AppHandle) {
  using remote::RemoteAccessError;
  const auto url = remote::generate_url({"/api/v1/"});
  if (!url) co_return std::unexpected(url.error().to_string());
  auto sending = remote::requests::make_authenticated_get(*url);
  const auto answer = co_await std::move(sending);
  if (answer) co_return "true";
  // Only FetchError counts as offline; other failures stay errors.
  if (answer.error().as<RemoteAccessError::FetchError>()) co_return "false";
  co_return std::unexpected(answer.error().to_string());
}

}  // namespace pellum_app_lib::commands
