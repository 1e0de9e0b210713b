#include "commands/curl_multi.hpp"

#include <poll.h>

#include <chrono>
#include <iterator>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vornhale::commands {

// libcurl before 8.4 starts a host's next address, once the first has had
// its share of the limit, without asking for a timer: nothing would wake it
// until the call's own limit. While any call is in flight, every transfer
// runs at least this often.
constexpr std::chrono::milliseconds tick_ms{1000};

namespace asio = boost::asio;
using boost::system::error_code;

bool curl_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

// The waiting coroutine's handler behind one interface.
struct Completion {
  virtual ~Completion() = default;
  // Resumes the coroutine on its own executor, where its cancellation slot
  // is also emitted, so clearing the slot there cannot race an emit.
  virtual void post(asio::cancellation_slot slot, error_code ec, CurlOutcome ended) = 0;
};

template <class Handler>
struct CompletionOf final : Completion {
  CompletionOf(Handler h, const Strand& fallback)
      : handler(std::move(h)),
        work(asio::prefer(asio::any_io_executor(asio::get_associated_executor(handler, fallback)),
                          asio::execution::outstanding_work.tracked)) {}

  void post(asio::cancellation_slot slot, error_code ec, CurlOutcome ended) override {
    auto ex = work;
    asio::post(ex, [h = std::move(handler), w = std::move(work), slot, ec, ended]() mutable {
      if (slot.is_connected()) slot.clear();
      std::move(h)(ec, ended);
    });
  }

  Handler handler;
  asio::any_io_executor work;  // kept busy until the handler has run
};

struct Call {
  CURL* easy = nullptr;
  std::unique_ptr<Completion> completion;
  asio::cancellation_slot slot;
  CURLcode refused = CURLE_OK;  // a socket of its could not be watched
};

void complete(const std::shared_ptr<Call>& c, error_code ec, CurlOutcome ended) {
  auto done = std::move(c->completion);
  if (done) done->post(c->slot, ec, ended);
}

struct Socket {
  Socket(const Strand& strand, curl_socket_t s) : fd(s), descriptor(strand, s) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // Also when it never made it into the table: the socket is curl's to close.
  ~Socket() {
    if (!descriptor.is_open()) return;
    error_code ignored;
    descriptor.cancel(ignored);
    (void)descriptor.release();
  }
  curl_socket_t fd;
  CURL* easy = nullptr;                       // the transfer curl last named for it
  asio::posix::stream_descriptor descriptor;  // watches curl's socket; never closes it
  int wanted = 0;                             // CURL_POLL_IN, _OUT or _INOUT
  bool reading = false, writing = false;      // a wait is armed
  bool gone = false;                          // curl let go of it
};

}  // namespace

struct CurlMulti::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& ioc, CurlMultiOptions opts)
      : options(std::move(opts)),
        strand(asio::make_strand(ioc)),
        timer(strand),
        tick(strand),
        // Made here so the descriptor service is registered before this
        // one and so shut down after it: ours releases its sockets first.
        unused(strand),
        multi(curl_ready() ? curl_multi_init() : nullptr) {
    if (!multi) return;
    const bool set = curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket) == CURLM_OK &&
                     curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this) == CURLM_OK &&
                     curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer) == CURLM_OK &&
                     curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this) == CURLM_OK;
    if (!set) {
      // Without its callbacks nothing would drive it: every call fails at once.
      curl_multi_cleanup(multi);
      multi = nullptr;
    }
  }

  // On the caller's thread: registers the cancellation, then hands the
  // handle to the strand.
  template <class CompletionHandler>
  void start(CURL* easy, CompletionHandler h) {
    auto c = std::make_shared<Call>();
    c->easy = easy;
    c->slot = asio::get_associated_cancellation_slot(h);
    c->completion = std::make_unique<CompletionOf<CompletionHandler>>(std::move(h), strand);
    if (c->slot.is_connected()) {
      c->slot.assign([weak = weak_from_this(), call = std::weak_ptr<Call>(c)](asio::cancellation_type) {
        auto self = weak.lock();
        if (!self) return;
        asio::post(self->strand, [self, call] {
          auto c = call.lock();
          if (!c) return;
          auto it = self->calls.find(c->easy);
          if (it == self->calls.end() || it->second != c) return;
          self->end(c->easy, {CURLE_ABORTED_BY_CALLBACK}, asio::error::operation_aborted);
        });
      });
    }
    asio::post(strand, [self = shared_from_this(), c = std::move(c)]() mutable {
      if (self->closed) return;  // the io_context is going away: dropped unresumed
      // Known before curl has it, so that its callbacks find it.
      if (!self->multi) {
        complete(std::move(c), {}, {CURLE_FAILED_INIT, CURLM_BAD_HANDLE});
        return;
      }
      bool known = false;
      try {
        known = self->calls.emplace(c->easy, c).second;
      } catch (const std::bad_alloc&) {
        complete(std::move(c), {}, {CURLE_OUT_OF_MEMORY});
        return;
      }
      if (!known) {
        complete(std::move(c), {}, {CURLE_FAILED_INIT, CURLM_ADDED_ALREADY});
        return;
      }
      if (const CURLMcode rc = curl_multi_add_handle(self->multi, c->easy); rc != CURLM_OK) {
        self->calls.erase(c->easy);
        complete(std::move(c), {}, {CURLE_FAILED_INIT, rc});
        return;
      }
      self->keep_ticking();
    });
  }

  // curl's callbacks run inside its C frames: nothing may be thrown through
  // them, and a failure return from either would end every transfer.
  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* user, void*) {
    return static_cast<Impl*>(user)->watch(easy, fd, what);
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    try {
      static_cast<Impl*>(user)->set_timer(timeout_ms);
    } catch (...) {
      // No wait could be armed; the tick runs every transfer meanwhile.
    }
    return 0;
  }

  int watch(CURL* easy, curl_socket_t fd, int what) {
    if (what == CURL_POLL_REMOVE) {
      forget(fd);
      return 0;
    }
    if (closed) return 0;
    try {
      auto it = sockets.find(fd);
      if (it == sockets.end()) {
        if (options.before_watch) options.before_watch();
        it = sockets.emplace(fd, std::make_shared<Socket>(strand, fd)).first;
      }
      it->second->easy = easy;
      it->second->wanted = what;
      arm(it->second);
    } catch (...) {
      refuse(easy, failure_code());
    }
    return 0;
  }

  // The code for the exception being handled.
  static CURLcode failure_code() noexcept {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      return CURLE_OUT_OF_MEMORY;
    } catch (...) {
      return CURLE_FAILED_INIT;
    }
  }

  // Marks the call for settle(), which ends it once curl has returned.
  // Allocates nothing: it runs where an allocation may just have failed.
  void refuse(CURL* easy, CURLcode code) {
    auto it = calls.find(easy);
    if (it == calls.end()) return;  // not a call's (curl closing a connection): the tick drives it
    if (it->second->refused == CURLE_OK) it->second->refused = code;
    refused_any = true;
  }

  void forget(curl_socket_t fd) {
    auto it = sockets.find(fd);
    if (it == sockets.end()) return;
    Socket& s = *it->second;
    s.gone = true;
    error_code ignored;
    s.descriptor.cancel(ignored);
    (void)s.descriptor.release();  // curl closes it
    sockets.erase(it);
  }

  // One direction's wait, unless curl does not want it or it is armed.
  void arm_one(const std::shared_ptr<Socket>& s, asio::posix::descriptor_base::wait_type type, int poll_flag,
               int select_flag, bool Socket::*armed) {
    if (!(s->wanted & poll_flag) || (*s).*armed) return;
    (*s).*armed = true;
    s->descriptor.async_wait(type, [this, s, poll_flag, select_flag, armed](error_code ec) {
      (*s).*armed = false;
      if (ec == asio::error::operation_aborted || s->gone) return;
      if (ec) {
        act(s->fd, CURL_CSELECT_ERR);
      } else if (s->wanted & poll_flag) {
        act(s->fd, select_flag);
      }
      try {
        arm(s);
      } catch (...) {
        refuse(s->easy, failure_code());
        settle(CURLM_OK);
      }
    });
  }

  void arm(const std::shared_ptr<Socket>& s) {
    if (s->gone) return;
    arm_one(s, asio::posix::descriptor_base::wait_read, CURL_POLL_IN, CURL_CSELECT_IN, &Socket::reading);
    arm_one(s, asio::posix::descriptor_base::wait_write, CURL_POLL_OUT, CURL_CSELECT_OUT, &Socket::writing);
    // The reactor reports edges: readiness that came before the waits were
    // armed (curl does not always read a socket dry) raises no event for
    // them, so look once now that they are.
    pollfd p{s->fd, 0, 0};
    if (s->wanted & CURL_POLL_IN) p.events |= POLLIN;
    if (s->wanted & CURL_POLL_OUT) p.events |= POLLOUT;
    if (::poll(&p, 1, 0) != 1) return;
    int flags = 0;
    if ((s->wanted & CURL_POLL_IN) && (p.revents & (POLLIN | POLLHUP | POLLERR))) flags |= CURL_CSELECT_IN;
    if ((s->wanted & CURL_POLL_OUT) && (p.revents & (POLLOUT | POLLERR))) flags |= CURL_CSELECT_OUT;
    if (flags == 0) return;
    asio::post(strand, [this, s, flags] {
      if (!s->gone) act(s->fd, flags);
    });
  }

  void set_timer(long timeout_ms) {
    ++timer_generation;
    if (timeout_ms < 0) {
      timer.cancel();
      return;
    }
    // Never run the multi handle from inside its own callback: a time-out
    // of 0 fires from the loop as soon as this call has returned.
    timer.expires_after(std::chrono::milliseconds(timeout_ms));
    timer.async_wait([this, generation = timer_generation](error_code ec) {
      if (ec || generation != timer_generation) return;
      act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  void act(curl_socket_t fd, int flags) {
    if (closed) return;
    int running = 0;
    settle(ran(curl_multi_socket_action(multi, fd, flags, &running)));
  }

  CURLMcode ran(CURLMcode rc) const { return options.after_run ? options.after_run(rc) : rc; }

  void keep_ticking() {
    if (ticking || closed || calls.empty()) return;
    try {
      tick.expires_after(tick_ms);
      tick.async_wait([this](error_code ec) {
        ticking = false;
        if (closed) return;
        if (!ec) {
          int running = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
          // The one call that runs every transfer, timer or not.
          const CURLMcode rc = curl_multi_socket_all(multi, &running);
#pragma GCC diagnostic pop
          settle(ran(rc));
        }
        // Stopped when the last call ended; a call may have come since.
        keep_ticking();
      });
      ticking = true;
    } catch (...) {
      // Tried again with the next call.
    }
  }

  // After each call into the multi handle, outside its callbacks: ends the
  // calls curl has finished, those a socket was refused for, and all of them
  // when the multi handle itself has failed, since none would end by itself.
  void settle(CURLMcode rc) {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      // The message dies with the handle's removal: copy it first.
      end(m->easy_handle, {m->data.result});
    }
    if (rc != CURLM_OK && rc != CURLM_BAD_SOCKET) {
      const CURLcode code = rc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      while (!calls.empty()) end(calls.begin()->first, {code, rc});
      refused_any = false;
    }
    while (refused_any) {
      refused_any = false;
      for (auto it = calls.begin(); it != calls.end();) {
        auto next = std::next(it);
        if (it->second->refused != CURLE_OK) end(it->first, {it->second->refused});
        it = next;
      }
    }
  }

  void end(CURL* easy, CurlOutcome ended, error_code ec = {}) {
    auto it = calls.find(easy);
    if (it == calls.end()) return;
    auto c = std::move(it->second);
    calls.erase(it);
    curl_multi_remove_handle(multi, easy);
    complete(std::move(c), ec, ended);
    stop_ticking_if_idle();
  }

  // A waiting tick would keep the io_context's run() from returning.
  void stop_ticking_if_idle() {
    if (calls.empty() && ticking) tick.cancel();
  }

  // The io_context is going away and runs nothing more: take every handle
  // out, drop the waiting coroutines unresumed, let go of the sockets.
  void close() {
    if (closed) return;
    closed = true;
    for (auto& [easy, c] : calls) curl_multi_remove_handle(multi, easy);
    auto doomed = std::move(calls);
    calls.clear();
    for (auto& [easy, c] : doomed) {
      c->slot = {};  // its signal goes with the coroutine
      c->completion.reset();
    }
    doomed.clear();
    while (!sockets.empty()) forget(sockets.begin()->first);
    timer.cancel();
    tick.cancel();
    if (multi) curl_multi_cleanup(multi);
    multi = nullptr;
  }

  CurlMultiOptions options;
  Strand strand;
  asio::steady_timer timer;
  asio::steady_timer tick;
  asio::posix::stream_descriptor unused;
  CURLM* multi;
  unsigned long timer_generation = 0;
  bool ticking = false;
  bool closed = false;
  bool refused_any = false;  // some call's refused is set
  std::unordered_map<CURL*, std::shared_ptr<Call>> calls;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets;
};

CurlMulti::CurlMulti(asio::io_context& ioc, CurlMultiOptions options)
    : asio::execution_context::service(ioc), impl_(std::make_shared<Impl>(ioc, std::move(options))) {}

CurlMulti::~CurlMulti() { impl_->close(); }

void CurlMulti::shutdown() { impl_->close(); }

CurlMulti& CurlMulti::of(const asio::any_io_executor& ex) {
  if (const auto* plain = ex.target<asio::io_context::executor_type>())
    return asio::use_service<CurlMulti>(plain->context());
  if (const auto* strand = ex.target<Strand>()) return asio::use_service<CurlMulti>(strand->get_inner_executor().context());
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) return of(strand->get_inner_executor());
  throw std::logic_error("server calls run on an io_context or a strand of one");
}

asio::awaitable<CurlOutcome> CurlMulti::perform(CURL* easy) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code, CurlOutcome)>(
      [impl = impl_, easy](auto handler) { impl->start(easy, std::move(handler)); }, asio::use_awaitable);
}

}  // namespace vornhale::commands
