#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "common/async.h"
#include "common/runtime.h"

namespace common {

namespace detail {
template <class T>
Async<> run_into(std::function<T()> work, std::optional<T>& result) {
  result.emplace(work());
  co_return;
}
}  // namespace detail

// Runs `work` on the blocking pool while the calling task waits for it.
template <class T>
Async<T> on_blocking_pool(std::function<T()> work) {
  std::optional<T> result;
  std::vector<Async<>> jobs;
  jobs.push_back(detail::run_into(std::move(work), result));
  co_await run_together(std::move(jobs), 1, blocking_pool());
  co_return std::move(*result);
}

}  // namespace common
