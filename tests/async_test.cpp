/*
 * Exercises the coroutine primitives of support/async.hpp (bounded queue, watch value,
 * notification, the select functions, tasks, timers and run_blocking) on a real io_context driven
 * by four threads. Each test body is handed to AsyncTest::run, which spawns it on a fresh strand
 * and blocks the gtest thread on a future for at most `limit`. Inside a body, helper coroutines
 * are spawned on other strands of the same executor, so sends, receives and wake-ups really cross
 * threads. Their results come back through shared atomics, which `eventually` polls. TaskTest adds
 * a ring-buffer log sink so tests can check exactly what a Task logs when it is cancelled or
 * fails.
 */
#include "support/async.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

namespace vornhale {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::awaitable;

// One deadline serves both `run` and `eventually`; reaching it means a coroutine hung rather than
// that it was slow.
constexpr auto limit = 10s;

// ASSERT_* returns, which a coroutine cannot.
#define CO_ASSERT_EQ(a, b)    \
  do {                        \
    EXPECT_EQ(a, b);          \
    if (!((a) == (b))) co_return; \
  } while (0)

// An io_context on four threads, as the application runs its pool; each test
// body runs as a coroutine on a strand of it and must end within `limit`.
class AsyncTest : public ::testing::Test {
 protected:
  // The work guard keeps io_.run() from returning while no handler is queued, so all four threads
  // are ready before the first test body is spawned.
  AsyncTest() : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // Dropping the guard alone would leave run() blocked on detached coroutines still waiting on
  // queues or timers; stop() abandons them, so the joins return.
  ~AsyncTest() override {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // Each call makes a new strand, so coroutines started through it may run in parallel with one
  // another on the pool threads.
  asio::any_io_executor strand() { return asio::make_strand(io_); }

  // Runs `body` on a new strand and waits for it; an exception or the deadline
  // fails the test.
  void run(awaitable<void> body) {
    // The promise lives in a shared_ptr because the completion handler can fire after `run` has
    // returned on a timeout, and it must still find the promise alive.
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    asio::co_spawn(strand(), std::move(body), [done](std::exception_ptr e) {
      if (e)
        done->set_exception(e);
      else
        done->set_value();
    });
    // On a timeout the ASSERT returns from `run` at once without calling get(), so the
    // still-running body cannot block the test thread.
    ASSERT_EQ(f.wait_for(limit), std::future_status::ready) << "test body did not finish";
    // get() rethrows an exception that escaped the body into the test thread, where gtest records
    // it as a failure.
    f.get();
  }

  // Starts `body` on its own strand without waiting; `finished` turns true at its end.
  std::shared_ptr<std::atomic<bool>> start(awaitable<void> body) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The handler ignores the exception_ptr, so `finished` turns true whether the body returned or
    // threw.
    asio::co_spawn(strand(), std::move(body), [finished](std::exception_ptr) { *finished = true; });
    return finished;
  }

  // io_ is declared before work_ because work_ is built from io_ in the constructor's initializer
  // list.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Polls `cond` from a coroutine until it holds or the deadline passes.
awaitable<bool> eventually(std::function<bool()> cond) {
  // The deadline is fixed once, so a condition that never holds costs at most `limit` before false
  // is returned for the caller's EXPECT to report.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) co_return false;
    // The 1 ms sleep gives up the strand, so the coroutine that should make `cond` true can run in
    // between.
    co_await sleep_for(1ms);
  }
  co_return true;
}

// ---- bounded queue ---------------------------------------------------------

TEST_F(AsyncTest, QueueSendWaitsWhileFullAndResumesWhenRoomIsMade) {
  // Capacity 1: the first send fills the queue, so try_send must answer `full` without waiting.
  run([]() -> awaitable<void> {
    auto [tx, rx] = BoundedQueue<int>::make(1);
    EXPECT_TRUE(co_await tx.send(1));
    int two = 2;
    EXPECT_EQ(tx.try_send(std::move(two)), SendStatus::full);

    auto ex = co_await asio::this_coro::executor;
    auto sent = std::make_shared<std::atomic<int>>(0);
    // The blocked sender runs on its own strand so it can wait while this body keeps going; `sent`
    // stays 0 while it waits, then becomes 1 on success or -1 on failure.
    asio::co_spawn(asio::make_strand(ex), [](auto tx, auto sent) -> awaitable<void> {
      *sent = (co_await tx.send(2)) ? 1 : -1;
    }(tx, sent), asio::detached);

    // 30 ms is long enough for a send that wrongly ignored the full queue to finish and set
    // `sent`.
    co_await sleep_for(30ms);
    EXPECT_EQ(*sent, 0) << "send went through on a full queue";
    // Taking the first item makes room, which must wake the waiting send.
    EXPECT_EQ(co_await rx.receive(), 1);
    EXPECT_TRUE(co_await eventually([&] { return *sent != 0; }));
    EXPECT_EQ(*sent, 1);
    EXPECT_EQ(co_await rx.receive(), 2);
    EXPECT_FALSE(rx.try_receive());
  }());
}

TEST_F(AsyncTest, QueueSendFailsOnceTheReceiverIsGone) {
  run([]() -> awaitable<void> {
    auto [tx, rx] = BoundedQueue<std::string>::make(1);
    EXPECT_TRUE(co_await tx.send("waiting"));
    auto ex = co_await asio::this_coro::executor;
    auto result = std::make_shared<std::atomic<int>>(0);
    asio::co_spawn(asio::make_strand(ex), [](auto tx, auto result) -> awaitable<void> {
      *result = (co_await tx.send("blocked")) ? 1 : -1;
    }(tx, result), asio::detached);
    co_await sleep_for(20ms);
    EXPECT_FALSE(tx.receiver_gone());

    { auto gone = std::move(rx); }
    // Moving `rx` into a block-local destroys the only receiver at the closing brace.
    EXPECT_TRUE(co_await eventually([&] { return *result != 0; }));
    EXPECT_EQ(*result, -1) << "a send waiting for room must fail when the receiver goes";
    EXPECT_TRUE(tx.receiver_gone());
    EXPECT_FALSE(co_await tx.send("late"));
    std::string late = "late";
    EXPECT_EQ(tx.try_send(std::move(late)), SendStatus::closed);
    // try_send takes the item by rvalue but leaves it in place when the queue is closed, so the
    // caller keeps its string.
    EXPECT_EQ(late, "late") << "a failed try_send keeps the item";
  }());
}

// A batch larger than the queue goes in as room is made, in order, and a
// batch whose receiver goes while it waits fails with what is left.
TEST_F(AsyncTest, QueueSendAllWaitsForRoomKeepsTheOrderAndFailsWhenTheReceiverGoes) {
  // Capacity 3 against a batch of 10 means send_all has to wait for room several times within one
  // call.
  run([]() -> awaitable<void> {
    auto [tx, rx] = BoundedQueue<std::string>::make(3);
    auto ex = co_await asio::this_coro::executor;
    auto result = std::make_shared<std::atomic<int>>(0);
    asio::co_spawn(asio::make_strand(ex), [](auto tx, auto result) -> awaitable<void> {
      std::vector<std::string> batch;
      for (int i = 0; i < 10; ++i) batch.push_back("item " + std::to_string(i));
      const bool first = co_await tx.send_all(std::span<std::string>(batch));
      batch.assign({"a", "b", "c", "d", "e"});
      const bool second = co_await tx.send_all(std::span<std::string>(batch));
      *result = first && !second ? 1 : -1;
    }(tx, result), asio::detached);

    co_await sleep_for(20ms);
    // CO_ASSERT_EQ ends the body at the first out-of-order item instead of reporting every item
    // after it.
    for (int i = 0; i < 10; ++i) CO_ASSERT_EQ(co_await rx.receive(), "item " + std::to_string(i));
    // The second batch fills the queue and waits for room with two left.
    EXPECT_TRUE(co_await eventually([&] { return rx.try_receive() == std::optional<std::string>("a"); }));
    // After "a" is taken, "b", "c" and "d" fill the queue and "e" still waits, so the batch cannot
    // finish yet.
    co_await sleep_for(20ms);
    EXPECT_EQ(*result, 0) << "the batch is still waiting";
    { auto gone = std::move(rx); }
    EXPECT_TRUE(co_await eventually([&] { return *result != 0; }));
    // 1 means the first batch returned true and the second returned false once the receiver went.
    EXPECT_EQ(*result, 1);
  }());
}

TEST_F(AsyncTest, QueueReceiveDrainsThenReportsClosedWhenEverySenderIsGone) {
  run([]() -> awaitable<void> {
    auto [tx, rx] = BoundedQueue<int>::make(4);
    // A copied sender shares the queue; the queue closes only when every copy is gone.
    auto copy = tx;
    EXPECT_TRUE(co_await tx.send(1));
    EXPECT_TRUE(co_await copy.send(2));
    { auto gone = std::move(tx); }
    EXPECT_FALSE(rx.closed()) << "one sender copy is still alive";
    { auto gone = std::move(copy); }
    // closed() stays false while items are still buffered, even though no sender is left.
    EXPECT_FALSE(rx.closed()) << "items are still buffered";
    EXPECT_EQ(co_await rx.receive(), 1);
    EXPECT_EQ(co_await rx.receive(), 2);
    EXPECT_TRUE(rx.closed());
    EXPECT_EQ(co_await rx.receive(), std::nullopt);
    // A receive on a closed, drained queue answers nullopt at once, however often it is called.
    EXPECT_EQ(co_await rx.receive(), std::nullopt);
  }());
}

TEST_F(AsyncTest, QueueReceiverWaitingWhenTheLastSenderGoesSeesClosed) {
  run([]() -> awaitable<void> {
    auto [tx, rx] = BoundedQueue<int>::make(1);
    auto ex = co_await asio::this_coro::executor;
    // The sender is moved into the coroutine, so when that coroutine ends after 20 ms the last
    // sender is gone and the waiting receive below must wake with nullopt.
    asio::co_spawn(asio::make_strand(ex), [](auto tx) -> awaitable<void> {
      co_await sleep_for(20ms);
      auto gone = std::move(tx);
    }(std::move(tx)), asio::detached);
    EXPECT_EQ(co_await rx.receive(), std::nullopt);
  }());
}

// One contention setup: the queue capacity, the number of producer coroutines, and the items each
// producer sends.
struct ContentionCase {
  std::size_t capacity;
  int producers;
  int per_producer;
};

class QueueContention : public AsyncTest, public ::testing::WithParamInterface<ContentionCase> {};

// Each producer sends (p, i) with i rising from 0; `next[p]` starts at 0 through map::operator[],
// so any lost, doubled or reordered item of one producer fails the check.
TEST_P(QueueContention, EveryItemArrivesOnceAndInEachSendersOrder) {
  const auto c = GetParam();
  run([this, c]() -> awaitable<void> {
    auto [tx, rx] = BoundedQueue<std::pair<int, int>>::make(c.capacity);
    for (int p = 0; p < c.producers; ++p)
      asio::co_spawn(strand(), [](auto tx, int p, int n) -> awaitable<void> {
        for (int i = 0; i < n; ++i) co_await tx.send({p, i});
      }(tx, p, c.per_producer), asio::detached);
    { auto gone = std::move(tx); }

    std::map<int, int> next;
    int total = 0;
    // The loop ends only after every producer has finished, dropping its copy of tx, and the local
    // tx has been dropped too.
    while (auto item = co_await rx.receive()) {
      auto [p, i] = *item;
      EXPECT_EQ(i, next[p]) << "producer " << p;
      next[p] = i + 1;
      ++total;
    }
    // For the first case this is 4 * 2000 = 8000 items.
    EXPECT_EQ(total, c.producers * c.per_producer);
  }());
}

// Capacity 1 forces a hand-off on nearly every send, 512 lets producers run far ahead, and 3 slots
// shared by 8 producers keep many senders waiting at once.
INSTANTIATE_TEST_SUITE_P(Capacities, QueueContention,
                         ::testing::Values(ContentionCase{1, 4, 2000}, ContentionCase{512, 4, 20000},
                                           ContentionCase{3, 8, 1000}));

// ---- watch value and notification ------------------------------------------

TEST_F(AsyncTest, WatchReportsChangesAndTheSenderGoing) {
  run([]() -> awaitable<void> {
    auto [tx, rx] = Watch<bool>::make(false);
    // subscribe() makes a second receiver that tracks separately which changes it has seen.
    auto other = tx.subscribe();
    EXPECT_FALSE(rx.has_changed());
    tx.send(true);
    tx.send(true);
    // Both sends happen before anyone waits, so they count as one change: changed() returns true
    // once and has_changed() is false right after.
    EXPECT_TRUE(co_await rx.changed()) << "two sends are one change";
    EXPECT_TRUE(rx.value());
    EXPECT_FALSE(rx.has_changed());
    EXPECT_TRUE(other.has_changed()) << "each receiver keeps its own place";

    auto ex = co_await asio::this_coro::executor;
    // The sender moves into the coroutine; it sends false after 20 ms and is destroyed 20 ms
    // later, when the coroutine ends.
    asio::co_spawn(asio::make_strand(ex), [](auto tx) -> awaitable<void> {
      co_await sleep_for(20ms);
      tx.send(false);
      co_await sleep_for(20ms);
    }(std::move(tx)), asio::detached);
    EXPECT_TRUE(co_await rx.changed()) << "a waiting receiver wakes on a send from another thread";
    EXPECT_FALSE(rx.value());
    EXPECT_FALSE(co_await rx.changed()) << "sender gone";
    EXPECT_FALSE(co_await rx.changed()) << "and stays gone without waiting";
    // `other` never waited, so the change still unseen by it counts once; only then does it report
    // the sender gone.
    EXPECT_TRUE(co_await other.changed()) << "an unseen change still counts after the sender went";
    EXPECT_FALSE(co_await other.changed());
  }());
}

TEST_F(AsyncTest, NotifyKeepsOneWakeUp) {
  run([]() -> awaitable<void> {
    Notify n;
    // The copy shares its state with `n`, so notifying the copy wakes a waiter on `n`.
    auto copy = n;
    copy.notify_one();
    copy.notify_one();
    copy.notify_one();
    co_await n.notified();
    // The three notify_one calls leave a single stored wake-up, which notified() consumed.
    EXPECT_FALSE(n.poll()) << "three wake-ups collapse into one";

    auto ex = co_await asio::this_coro::executor;
    // The Notify is passed by value and shares its state, so the sleeping coroutine's notify_one
    // reaches the waiter on `n`.
    asio::co_spawn(asio::make_strand(ex), [](Notify n) -> awaitable<void> {
      co_await sleep_for(20ms);
      n.notify_one();
    }(n), asio::detached);
    co_await n.notified();
    EXPECT_FALSE(n.poll()) << "a wake-up that met a waiter is not kept";
  }());
}

// ---- select ----------------------------------------------------------------

TEST_F(AsyncTest, SelectFixedTakesTheFirstReadySourceAndLeavesTheRest) {
  run([]() -> awaitable<void> {
    auto [shut_tx, shut_rx] = Watch<bool>::make(false);
    auto [tx, rx] = BoundedQueue<int>::make(2);
    Notify dirty;
    // Every round makes all three sources ready; select_fixed always takes the lowest-index ready
    // source and consumes only that one, so the three calls must come back in order 0, 1, 2.
    for (int round = 0; round < 20; ++round) {
      dirty.notify_one();
      co_await tx.send(round);
      shut_tx.send(true);
      // The result is a variant whose index is the position of the chosen source among the
      // arguments.
      auto a = co_await select_fixed(&shut_rx, &dirty, &rx);
      EXPECT_EQ(a.index(), 0u);
      auto b = co_await select_fixed(&shut_rx, &dirty, &rx);
      EXPECT_EQ(b.index(), 1u);
      auto c = co_await select_fixed(&shut_rx, &dirty, &rx);
      CO_ASSERT_EQ(c.index(), 2u);
      EXPECT_EQ(std::get<2>(c), round);
    }
    // Left out: a null source is never looked at.
    dirty.notify_one();
    co_await tx.send(7);
    // The null Notify* holds position 0, so the queue is position 1; `dirty` is not among the
    // sources at all.
    auto d = co_await select_fixed(static_cast<Notify*>(nullptr), &rx);
    CO_ASSERT_EQ(d.index(), 1u);
    EXPECT_EQ(std::get<1>(d), 7);
    // `dirty` was never selected, so its wake-up is still there.
    EXPECT_TRUE(dirty.poll());
  }());
}

TEST_F(AsyncTest, SelectWaitsUntilASourceIsReadyAndReportsClosedQueues) {
  run([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = BoundedQueue<int>::make(1);
    auto [stop_tx, stop_rx] = Watch<bool>::make(false);
    asio::co_spawn(asio::make_strand(ex), [](auto tx) -> awaitable<void> {
      co_await sleep_for(20ms);
      co_await tx.send(5);
    }(std::move(tx)), asio::detached);
    // Nothing is ready yet, so select_random waits until the sender pushes 5 after 20 ms.
    auto a = co_await select_random(&stop_rx, &rx);
    CO_ASSERT_EQ(a.index(), 1u);
    EXPECT_EQ(std::get<1>(a), 5);
    // The sender coroutine has ended, so the queue is closed and empty; the queue counts as ready
    // and yields nullopt instead of blocking.
    auto b = co_await select_random(&stop_rx, &rx);
    CO_ASSERT_EQ(b.index(), 1u);
    EXPECT_EQ(std::get<1>(b), std::nullopt) << "closed and empty";

    // With the watch unchanged and the queue pointer null, only the Deadline can fire, so
    // select_random must take at least its 20 ms.
    Deadline pause(ex, 20ms);
    const auto t0 = std::chrono::steady_clock::now();
    auto c = co_await select_random(&pause, &stop_rx, static_cast<decltype(&rx)>(nullptr));
    EXPECT_EQ(c.index(), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
  }());
}

TEST_F(AsyncTest, SelectRandomPicksEachReadySource) {
  run([]() -> awaitable<void> {
    Notify a, b, c;
    int seen[3] = {0, 0, 0};
    a.notify_one();
    b.notify_one();
    // Each trial re-arms whichever of a or b was taken, so both stay ready; across 200 trials a
    // random choice should pick each of them at least once.
    for (int trial = 0; trial < 200; ++trial) {
      auto got = co_await select_random(&a, &b, &c);
      ++seen[got.index()];
      (got.index() == 0 ? a : b).notify_one();
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_EQ(seen[2], 0) << "a source that is not ready is never taken";
    EXPECT_TRUE(a.poll());
    // After the loop both hold a wake-up: the chosen one was re-armed and the other was never
    // consumed.
    EXPECT_TRUE(b.poll()) << "the source not chosen keeps its wake-up";
  }());
}

// Two producers feed two queues while the consumer selects over both and a
// short deadline that keeps winning races; every item must come out once.
TEST_F(AsyncTest, SelectLosesNoItemWhenOtherSourcesWin) {
  run([this]() -> awaitable<void> {
    constexpr int n = 3000;
    auto [tx1, rx1] = BoundedQueue<int>::make(1);
    auto [tx2, rx2] = BoundedQueue<int>::make(8);
    // Each sender moves into its producer, so each queue closes after its n items.
    for (auto* tx : {&tx1, &tx2})
      asio::co_spawn(strand(), [](auto tx) -> awaitable<void> {
        for (int i = 0; i < n; ++i) co_await tx.send(i);
      }(std::move(*tx)), asio::detached);

    auto ex = co_await asio::this_coro::executor;
    auto* q1 = &rx1;
    auto* q2 = &rx2;
    int next1 = 0, next2 = 0, timeouts = 0, round = 0;
    // A queue that reports closed is replaced by a null pointer, which drops it from later
    // selects; the loop ends when both are gone.
    while (q1 || q2) {
      // Every third deadline is already due, so it competes with ready queues.
      Deadline tick(ex, round++ % 3 == 0 ? 0us : 50us);
      auto got = co_await select_random(&tick, q1, q2);
      if (got.index() == 0) {
        ++timeouts;
      } else if (got.index() == 1) {
        // A value must be the next one in order; nullopt means this queue is closed and drained.
        if (auto v = std::get<1>(got)) EXPECT_EQ(*v, next1++); else q1 = nullptr;
      } else {
        if (auto v = std::get<2>(got)) EXPECT_EQ(*v, next2++); else q2 = nullptr;
      }
    }
    // n is 3000, so each queue must deliver exactly 0 to 2999.
    EXPECT_EQ(next1, n);
    EXPECT_EQ(next2, n);
    EXPECT_GT(timeouts, 0) << "the deadline never won, so no queue ever lost a race";
  }());
}

TEST_F(AsyncTest, CancellingAWaitTakesNothing) {
  run([this]() -> awaitable<void> {
    auto [tx, rx] = BoundedQueue<int>::make(4);
    Notify dirty;
    auto log = std::make_shared<spdlog::logger>("test");
    // The task blocks in select over an empty queue and an unset Notify, then is cancelled while
    // waiting.
    auto waiter = Task::spawn(strand(), "selector", log,
                              [](auto* rx, Notify* d) -> awaitable<void> {
                                co_await select_random(rx, d);
                                // Reached only if select returned normally, which it must not
                                // without a send or a notify.
                                ADD_FAILURE() << "select returned although nothing was sent";
                              }(&rx, &dirty));
    co_await sleep_for(10ms);
    waiter.cancel();
    // After join the cancelled select is over, so the send and notify below must stay for later
    // instead of being taken by it.
    co_await waiter.join();
    co_await tx.send(1);
    dirty.notify_one();
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_TRUE(dirty.poll());
  }());
}

TEST_F(AsyncTest, WaitReadyLosesNothingWhenRacedWithAnotherOperation) {
  run([]() -> awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto [tx, rx] = BoundedQueue<int>::make(2);
    auto [stop_tx, stop_rx] = Watch<bool>::make(false);

    // operator|| runs both sides and cancels the loser; index 1 means the 1 ms sleep won because
    // nothing was ready.
    auto r1 = co_await (wait_ready(&rx, &stop_rx) || sleep_for(1ms));
    EXPECT_EQ(r1.index(), 1u) << "nothing was ready";

    co_await tx.send(1);
    auto r2 = co_await (wait_ready(&rx, &stop_rx) || sleep_for(1h));
    EXPECT_EQ(r2.index(), 0u);
    // wait_ready reports readiness without taking the item, so the item is still in the queue.
    EXPECT_EQ(rx.try_receive(), 1) << "the item is still in the queue";

    stop_tx.send(true);
    auto r3 = co_await (wait_ready(&stop_rx) || sleep_for(1h));
    EXPECT_EQ(r3.index(), 0u);
    EXPECT_EQ(stop_rx.poll(), true) << "the change is still unseen";
  }());
}

// ---- tasks, timers, blocking pool ------------------------------------------

class TaskTest : public AsyncTest {
 protected:
  // The ring buffer keeps the last 64 formatted lines written through log_.
  TaskTest()
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)),
        log_(std::make_shared<spdlog::logger>("lunevar_gui", sink_)) {}
  std::vector<std::string> lines() { return sink_->last_formatted(); }

  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> log_;
};

TEST_F(TaskTest, CancelEndsATaskSilentlyWhereverItWaits) {
  // Each task below blocks in a different kind of wait: receive on an empty queue, send on a full
  // one, watch change, notification, select, a looping sleep and a single sleep.
  auto [tx, rx] = BoundedQueue<int>::make(1);
  auto [full, full_rx] = BoundedQueue<int>::make(1);
  auto [w_tx, w_rx] = Watch<bool>::make(false);
  Notify n;
  // `full` is filled now, so the send task below cannot finish.
  ASSERT_EQ(full.try_send(0), SendStatus::sent);

  std::vector<Task> tasks;
  // Tasks are spawned on the plain io_ executor; Task::spawn gives each its own strand, as
  // TheTaskRunsOnItsOwnStrand checks.
  auto spawn = [&](awaitable<void> body) { tasks.push_back(Task::spawn(io_.get_executor(), "t", log_, std::move(body))); };
  spawn([](auto* rx) -> awaitable<void> { for (;;) co_await rx->receive(); }(&rx));
  spawn([](auto tx) -> awaitable<void> { co_await tx.send(1); }(full));
  spawn([](auto rx) -> awaitable<void> { co_await rx.changed(); }(w_rx));
  spawn([](Notify n) -> awaitable<void> { co_await n.notified(); }(n));
  spawn([](Notify n, auto rx) -> awaitable<void> { co_await select_fixed(&rx, &n); }(n, w_rx));
  // A body that swallows the aborted sleep and carries on still ends at its
  // next wait.
  spawn([]() -> awaitable<void> {
    // sleep_for answers a cancellation with false instead of throwing, so this loop goes back to
    // sleeping; the task must still end there.
    for (;;) co_await sleep_for(1h);
  }());
  spawn([]() -> awaitable<void> { co_await sleep_for(1h); }());

  run([&]() -> awaitable<void> {
    co_await sleep_for(20ms);
    // After 20 ms every task is still blocked in its wait.
    for (auto& t : tasks) EXPECT_FALSE(t.finished());
    for (auto& t : tasks) t.cancel();
    for (auto& t : tasks) co_await t.join();
    for (auto& t : tasks) t.cancel();  // after the end: harmless
  }());
  for (auto& t : tasks) EXPECT_TRUE(t.finished());
  // gtest evaluates the streamed message only when the check fails, so front() is never called on
  // an empty vector.
  EXPECT_TRUE(lines().empty()) << lines().front();
}

TEST_F(TaskTest, AnEscapingExceptionIsLoggedOnce) {
  // The body throws after its first suspension, so the exception escapes from inside the task
  // rather than at spawn.
  auto t = Task::spawn(io_.get_executor(), "alert consumer", log_, []() -> awaitable<void> {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
  }());
  run([&]() -> awaitable<void> { co_await t.join(); }());
  auto got = lines();
  // Exactly one line: the task logs the failure once, at error level, with its name and the
  // exception text.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("Task alert consumer failed: boom"), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("error"), std::string::npos) << got[0];
}

TEST_F(TaskTest, TheTaskRunsOnItsOwnStrand) {
  auto t = Task::spawn(io_.get_executor(), "s", log_, []() -> awaitable<void> { co_return; }());
  auto ex = t.executor();
  // target<> gives a non-null pointer only when the executor really is a strand of
  // any_io_executor.
  auto* s = ex.target<asio::strand<asio::any_io_executor>>();
  ASSERT_NE(s, nullptr);
  std::atomic<bool> on_strand = false;
  auto t2 = Task::spawn(io_.get_executor(), "s", log_, [](auto& on) -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // `template` is needed because `ex` has a dependent type inside the generic lambda.
    on = ex.template target<asio::strand<asio::any_io_executor>>()->running_in_this_thread();
  }(on_strand));
  run([&]() -> awaitable<void> { co_await t2.join(); }());
  EXPECT_TRUE(on_strand);
}

TEST_F(AsyncTest, SleepAndTimeoutTellWhatHappened) {
  run([this]() -> awaitable<void> {
    EXPECT_TRUE(co_await sleep_for(1ms));

    auto quick = []() -> awaitable<int> {
      co_await sleep_for(1ms);
      co_return 42;
    };
    auto slow = []() -> awaitable<int> {
      co_await sleep_for(1h);
      co_return 0;
    };
    // with_timeout yields an optional of the awaited value: the value if it finished in time,
    // nullopt if not.
    EXPECT_EQ(co_await with_timeout(quick(), 5s), 42);
    EXPECT_EQ(co_await with_timeout(slow(), 10ms), std::nullopt);
    // sleep_for yields bool, so the result is an optional<bool> holding true.
    EXPECT_EQ(co_await with_timeout(sleep_for(1ms), 5s), true);
    auto slow_void = []() -> awaitable<void> { co_await sleep_for(1h); };
    // For a void awaitable, with_timeout yields a plain bool: false when the deadline won.
    EXPECT_FALSE(co_await with_timeout(slow_void(), 10ms));

    // The logger has no sinks, so whatever the cancelled task logs is dropped.
    auto log = std::make_shared<spdlog::logger>("quiet");
    auto result = std::make_shared<std::atomic<int>>(0);
    auto t = Task::spawn(strand(), "sleeper", log, [](auto result) -> awaitable<void> {
      *result = (co_await sleep_for(1h)) ? 1 : -1;
    }(result));
    co_await sleep_for(10ms);
    t.cancel();
    co_await t.join();
    // -1 means sleep_for returned false on cancellation instead of throwing.
    EXPECT_EQ(*result, -1) << "a cancelled sleep says so";
  }());
}

TEST_F(AsyncTest, RunBlockingResumesOnTheCallersStrand) {
  // The blocking pool is separate from io_, so work run there is never on the caller's thread.
  asio::thread_pool pool(2);
  run([&pool]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // `run` spawns bodies on make_strand(io_), so the executor is a strand of
    // io_context::executor_type.
    auto* s = ex.target<asio::strand<asio::io_context::executor_type>>();
    EXPECT_NE(s, nullptr);
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 20; ++i) {
      auto [ran_on, in_pool] = co_await run_blocking(pool, [&pool] {
        return std::pair(std::this_thread::get_id(), pool.get_executor().running_in_this_thread());
      });
      EXPECT_TRUE(in_pool);
      EXPECT_NE(ran_on, caller);
      EXPECT_TRUE(s->running_in_this_thread()) << "resumed off the caller's strand";
    }
    // A callable returning void is accepted as well.
    co_await run_blocking(pool, [] {});
    bool caught = false;
    try {
      // The exception thrown in the pool is rethrown at the co_await.
      co_await run_blocking(pool, []() -> int { throw std::runtime_error("disk full"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "disk full";
    }
    EXPECT_TRUE(caught);
    // Even after the rethrow the body resumes on its own strand.
    EXPECT_TRUE(s->running_in_this_thread());
  }());
  // join() waits for the pool's threads to finish.
  pool.join();
}

}  // namespace
}  // namespace vornhale
