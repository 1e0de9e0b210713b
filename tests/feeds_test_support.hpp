#pragma once

// Shared by the WebSocket feed tests: an io_context on its own thread, log
// capture, waits with deadlines, and a recording event sink.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/backlog.hpp"
#include "support/event_sink.hpp"
#include "support/log.hpp"
#include "support/task.hpp"

namespace vornhale::testing {

using namespace std::chrono_literals;

// A key that must never show up in a log line, with bytes that need encoding.
inline const std::string marker_key = "MarkerKey-7f3a&x=1 +#";
inline const std::string marker_fragment = "MarkerKey-7f3a";
inline const std::string marker_encoded = "MarkerKey-7f3a%26x%3D1%20%2B%23";

class Loop {
 public:
  Loop() : guard_(boost::asio::make_work_guard(ioc_)), thread_([this] { ioc_.run(); }) {}
  ~Loop() {
    guard_.reset();
    ioc_.stop();
    thread_.join();
  }
  boost::asio::any_io_executor executor() { return ioc_.get_executor(); }

  template <class T>
  T run(boost::asio::awaitable<T> body) {
    return boost::asio::co_spawn(ioc_, std::move(body), boost::asio::use_future).get();
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

inline bool wait_log(const log::CaptureSink& capture, std::string_view needle,
                     std::chrono::milliseconds timeout = 5s) {
  return eventually([&] { return capture.contains(needle); }, timeout);
}

inline std::size_t count_lines(const log::CaptureSink& capture, std::string_view needle) {
  std::size_t n = 0;
  for (const auto& l : capture.lines())
    if (l.find(needle) != std::string::npos) ++n;
  return n;
}

inline bool ends_in(const Task& task, std::chrono::milliseconds timeout) {
  return eventually([&] { return task.finished(); }, timeout);
}

// ---- bytes on the wire, as a server chooses to write them ----

// One unmasked server frame, with the shortest length form.
inline std::string frame(int opcode, std::string_view payload, bool fin = true, int rsv = 0) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0) | (rsv << 4) | opcode);
  const std::size_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n < 65536) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((std::uint64_t{n} >> shift) & 0xff);
  }
  out += payload;
  return out;
}

inline std::string hex_bytes(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

// A script action writing the bytes as they stand, in one TCP write.
inline std::string raw(std::string_view bytes) { return R"({"do":"raw","hex":")" + hex_bytes(bytes) + R"("})"; }

// Where a server cuts its 101 reply and the first frames behind it into TCP
// writes, each followed by a pause so that the client reads it alone. Every
// WebSocket feed must come through each of these with nothing lost.
struct ReplyCut {
  const char* name;
  int reply_tail;          // bytes of the reply's end that share the frames' write (0: the whole reply)
  std::size_t frame_head;  // bytes of the frames in that write; the rest follows in a write of its own
  bool big_headers;        // 2,000 bytes of cookies in the reply, more than a first read holds
};

inline constexpr std::size_t all_frames = std::string_view::npos;

inline constexpr ReplyCut reply_cuts[] = {
    {"cut after the blank line's CR", 3, all_frames, false},
    {"cut after the blank line's CR LF", 2, all_frames, false},
    {"cut after the blank line's CR LF CR", 1, all_frames, false},
    {"cut after CR, with 10 bytes of the first frame", 3, 10, false},
    {"cut after CR LF, with 10 bytes of the first frame", 2, 10, false},
    {"cut after CR LF CR, with 10 bytes of the first frame", 1, 10, false},
    {"2,000 bytes of headers and the frames in one write", 0, all_frames, true},
};

// The script entry of one connection whose reply and first frames come as
// `cut` says; after them the server holds the connection.
inline std::string reply_cut_connection(const ReplyCut& cut, std::string_view frames) {
  std::string headers;
  if (cut.big_headers) {
    for (int i = 0; i < 16; ++i) {
      headers += (headers.empty() ? "" : ",") + std::string(R"(["Set-Cookie","c)") + std::to_string(i) + "=" +
                 std::string(110, 'v') + R"(; Path=/"])";
    }
  }
  const std::string pause = R"({"do":"sleep","ms":30})";
  const std::string head(frames.substr(0, cut.frame_head));
  std::string actions;
  if (cut.reply_tail == 0) {
    actions = R"({"do":"reply","hex":")" + hex_bytes(head) + R"("})";
  } else {
    const std::string tail = std::to_string(cut.reply_tail);
    actions = R"({"do":"reply","to":-)" + tail + "}," + pause + R"(,{"do":"reply","from":-)" + tail +
              R"(,"hex":")" + hex_bytes(head) + R"("})";
  }
  if (head.size() < frames.size()) actions += "," + pause + "," + raw(frames.substr(head.size()));
  return R"({"reply":{"headers":[)" + headers + R"(]},"actions":[)" + actions + R"(,{"do":"hold"}]})";
}

// Every event as (name, payload), in emit order.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> payloads(std::string_view event) const {
    std::vector<std::string> out;
    for (auto& [name, payload] : events())
      if (name == event) out.push_back(payload);
    return out;
  }
  // Plays a page that has stopped taking events: room() waits from hold()
  // until release().
  void hold() { held_.add(1); }
  void release() { held_.remove(1); }
  boost::asio::awaitable<void> room() override { return held_.room(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  Backlog held_{1};
};

}  // namespace vornhale::testing
