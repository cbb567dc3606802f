// What scripts/check-tidy must find: the lines marked "dropped", and no other. Only parsed, never built.
#include <expected>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>

template <class T>
using Result = std::expected<T, std::string>;

Result<int> parse();
Result<void> save();
std::error_code close_file();
boost::asio::awaitable<Result<int>> fetch();
boost::asio::awaitable<void> wait();

struct Store {
  Result<void> remove();
};

boost::asio::awaitable<void> caller(Store& store, bool again) {
  parse();                                       // dropped
  save();                                        // dropped
  close_file();                                  // dropped
  store.remove();                                // dropped
  co_await fetch();                              // dropped
  if (again) co_await fetch();                   // dropped
  for (int i = 0; i < 2; ++i) co_await fetch();  // dropped

  // Kept on purpose, or used.
  (void)parse();
  (void)co_await fetch();
  co_await wait();
  const auto fetched = co_await fetch();
  if (!fetched || !parse()) co_return;
}
