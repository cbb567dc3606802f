#pragma once

#include <utility>  // Asio 1.81 uses std::exchange without including it.

#include <boost/asio/awaitable.hpp>

namespace common {

// GCC 12 miscompiles some temporaries inside a co_await expression (aggregates, capturing lambdas, braced
// lists) and co_await inside a condition: give such values a name first.
template <class T = void>
using Async = boost::asio::awaitable<T>;

}  // namespace common
