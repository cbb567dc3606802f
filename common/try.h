#pragma once

#include <expected>
#include <utility>

// Early returns for std::expected:
//   TRY(auto url, parse(text));   declares the value, or returns the error
//   TRY_VOID(save(path));         returns the error, if any
// The CO_ forms do the same in a coroutine.
#define TRY(declaration, ...) PELLUM_TRY_(return, PELLUM_UNIQUE_(__LINE__), declaration, __VA_ARGS__)
#define CO_TRY(declaration, ...) PELLUM_TRY_(co_return, PELLUM_UNIQUE_(__LINE__), declaration, __VA_ARGS__)
#define TRY_VOID(...) PELLUM_TRY_VOID_(return, __VA_ARGS__)
#define CO_TRY_VOID(...) PELLUM_TRY_VOID_(co_return, __VA_ARGS__)

#define PELLUM_JOIN_(a, b) a##b
#define PELLUM_UNIQUE_(line) PELLUM_JOIN_(outcome_at_, line)
#define PELLUM_TRY_(leave, outcome, declaration, ...)              \
  auto outcome = __VA_ARGS__;                                      \
  if (!outcome) leave std::unexpected(std::move(outcome.error())); \
  declaration = std::move(*outcome)
#define PELLUM_TRY_VOID_(leave, ...)                                   \
  do {                                                                 \
    auto outcome_ = __VA_ARGS__;                                       \
    if (!outcome_) leave std::unexpected(std::move(outcome_.error())); \
  } while (false)
