#pragma once

// Waiting on several sources at once: queue receivers, watch receivers,
// notifications and deadlines, passed by pointer. A null pointer leaves that
// source out, which is how a caller drops a queue that has closed or a watch
// whose sender is gone (those stay ready for ever and would otherwise win every
// time).
//
//   auto got = co_await select_fixed(&shutdown_rx, &dirty);
//   switch (got.index()) {
//     case 0: /* std::get<0>(got): bool, as Watch::Receiver::changed() */ break;
//     case 1: /* the notification fired */ break;
//   }
//
// Result: a variant whose index is the source that fired, holding what that
// source gives: Watch receiver -> bool (true changed, false sender gone);
// BoundedQueue receiver -> std::optional<T> (nullopt: closed and empty);
// Notify and Deadline -> std::monostate.
//
// select_fixed takes the first ready source in argument order; select_random
// takes one of the ready sources with equal chances (a fresh random order, from
// a random_device-seeded engine per thread, at every look). Only the chosen
// source is taken from: the others keep their items, changes and wake-ups for
// the next wait. Waiting takes nothing, so cancelling a select loses nothing.
// With no source left (all null) it throws std::invalid_argument.
//
// wait_ready() is the piece for racing our sources against an operation that is
// not one (a WebSocket read, a QUIC stream accept) with awaitable_operators:
// it completes once one of the sources is ready and takes nothing, so losing
// the race loses nothing. Look at the sources first for a fixed priority:
//
//   if (stop_rx.has_changed()) ...;                       // the signal comes first
//   auto r = co_await (wait_ready(&stop_rx) || next_frame());
//   if (r.index() == 0) { bool alive = *stop_rx.poll(); ... }

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "support/waiter.hpp"

namespace vornhale {

namespace detail {

std::mt19937& select_random_engine();

template <class S>
using source_value_t = typename decltype(std::declval<S&>().poll())::value_type;

template <class Result, class Tuple, std::size_t... I>
bool select_take(Tuple& sources, std::size_t which, std::optional<Result>& out,
                 std::index_sequence<I...>) {
  auto take = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    auto* s = std::get<K>(sources);
    if (which != K || s == nullptr) return false;
    auto v = s->poll();
    if (!v) return false;
    out.emplace(std::in_place_index<K>, std::move(*v));
    return true;
  };
  return (take(std::integral_constant<std::size_t, I>{}) || ...);
}

template <bool Random, class... S>
boost::asio::awaitable<std::variant<source_value_t<S>...>> select_impl(S*... sources) {
  using Result = std::variant<source_value_t<S>...>;
  constexpr std::size_t n = sizeof...(S);
  if (((sources == nullptr) && ...)) throw std::invalid_argument("select: no source to wait on");
  std::tuple<S*...> all(sources...);
  std::array<std::size_t, n> order;
  std::iota(order.begin(), order.end(), std::size_t{0});
  for (;;) {
    if constexpr (Random) std::shuffle(order.begin(), order.end(), select_random_engine());
    std::optional<Result> out;
    for (std::size_t which : order)
      if (select_take<Result>(all, which, out, std::index_sequence_for<S...>{}))
        co_return std::move(*out);
    co_await wait_any([&](const std::shared_ptr<Waiter>& w) {
      return std::apply([&](auto*... s) { return ((s != nullptr && s->park(w)) || ...); }, all);
    });
  }
}

}  // namespace detail

template <class... S>
boost::asio::awaitable<void> wait_ready(S*... sources) {
  if (((sources == nullptr) && ...)) throw std::invalid_argument("wait_ready: no source to wait on");
  co_await detail::wait_any([&](const std::shared_ptr<detail::Waiter>& w) {
    return ((sources != nullptr && sources->park(w)) || ...);
  });
}

template <class... S>
boost::asio::awaitable<std::variant<detail::source_value_t<S>...>> select_fixed(S*... sources) {
  return detail::select_impl<false>(sources...);
}

template <class... S>
boost::asio::awaitable<std::variant<detail::source_value_t<S>...>> select_random(S*... sources) {
  return detail::select_impl<true>(sources...);
}

}  // namespace vornhale
