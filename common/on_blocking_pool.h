#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/async.h"
#include "common/runtime.h"

namespace common {

namespace detail {

template <class Work, class T>
Async<> run_into(Work& work, std::optional<T>& result) {
  result.emplace(work());
  co_return;
}

template <class Work>
Async<> run(Work& work) {
  work();
  co_return;
}

}  // namespace detail

// Runs `work` on the blocking pool while the calling task waits for it, so that a worker never waits on the
// disk. What `work` throws is thrown again here.
template <class Work>
auto on_blocking_pool(Work work) -> Async<std::invoke_result_t<Work&>> {
  using T = std::invoke_result_t<Work&>;
  std::vector<Async<>> jobs;
  if constexpr (std::is_void_v<T>) {
    jobs.push_back(detail::run(work));
    co_await run_together(std::move(jobs), 1, blocking_pool());
  } else {
    std::optional<T> result;
    jobs.push_back(detail::run_into(work, result));
    co_await run_together(std::move(jobs), 1, blocking_pool());
    co_return std::move(*result);
  }
}

}  // namespace common
