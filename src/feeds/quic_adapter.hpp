#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include "support/result.hpp"

namespace vornhale {

// One client connection of the QUIC alert feed, with no I/O of its own: the
// caller owns the UDP socket and the timer, feeds in what arrives and sends out
// what this hands back. After any input (a datagram or the timer) the caller
// writes every pending packet and re-arms its timer from expiry().
//
// The feed's framing lives here too: each server unidirectional stream carries
// one message (4-byte big-endian length, then the text), and whole outcomes are
// handed out one stream at a time, in stream order.
class QuicAdapter {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::uint32_t max_message_bytes = 1'000'000;

  struct Config {
    // The name dialled: a DNS name (also sent as SNI) or an IP address text.
    // The server's certificate must be issued for it.
    std::string server_name;
    // Without a packet from the server for this long the connection ends, the
    // handshake included.
    std::chrono::nanoseconds idle_timeout = std::chrono::seconds(30);
    // PEM roots trusted besides the system's. Only tests set it; no setting
    // reaches it.
    std::string extra_ca_file;
  };

  // What one feed stream turned out to hold.
  struct FeedItem {
    enum class Kind {
      message,     // `payload` holds the `length` bytes of text
      too_large,   // the announced `length` is above max_message_bytes
      incomplete,  // the stream ended or was reset before its bytes arrived
    };
    Kind kind = Kind::incomplete;
    std::uint32_t length = 0;
    std::string payload;
  };

  // Starts the connection; the first packets are ready for write_packet().
  // `local` is the bound address of the caller's socket.
  static Result<std::unique_ptr<QuicAdapter>> connect(const Config& config,
                                                      const sockaddr* local, socklen_t local_len,
                                                      const sockaddr* remote, socklen_t remote_len,
                                                      Clock::time_point now);
  ~QuicAdapter();
  QuicAdapter(const QuicAdapter&) = delete;
  QuicAdapter& operator=(const QuicAdapter&) = delete;

  void on_datagram(std::span<const std::uint8_t> datagram, Clock::time_point now);
  void on_expiry(Clock::time_point now);
  // The next packet to send, written into `out` (room for at least 1500 bytes);
  // 0 when nothing more is due now.
  std::size_t write_packet(std::span<std::uint8_t> out, Clock::time_point now);
  // When on_expiry() is due; nullopt once the connection is over.
  std::optional<Clock::time_point> expiry() const;

  bool handshake_done() const;
  // Set once the connection is over (closed by either side, reset, timed out,
  // failed): the reason as text.
  const std::optional<std::string>& failure() const;

  // Set once the connection should give way to a new one: why. The server
  // gets no more stream credit from then on; what it may still send is
  // handed out as before.
  const std::optional<std::string>& renewal() const;
  // The renewal may go ahead (write_close, then a new connection): every
  // stream the server's credit allowed has been handed out, or it has had
  // a second since the renewal was due.
  bool renewal_ready() const;

  // Opens the control stream (the first bidirectional stream). false: the
  // server allows no stream yet; try again after more input.
  Result<bool> open_control_stream();
  // Queues bytes on the control stream; they leave with the next packets.
  Result<void> write_control(std::string_view bytes);
  // The next byte the server sent on the control stream, if one is here.
  std::optional<std::uint8_t> read_control_byte();
  // Once the server's side of the control stream ended (finished or reset) and
  // every byte was read: why.
  std::optional<std::string> control_read_error() const;

  // The outcome of the next feed stream, once it is known. The stream is
  // released: what it still holds is not read (one the server has not ended
  // is stopped), and its credit goes back once the library is done with it
  // (has closed it, or the server's reset is in).
  std::optional<FeedItem> next_feed_item();

  // Closes with an application error code and reason; the returned size is the
  // closing packet written into `out` (0 when there is nothing left to send it
  // on). The connection is over afterwards.
  std::size_t write_close(std::span<std::uint8_t> out, std::uint64_t app_error_code,
                          std::string_view reason, Clock::time_point now);

  struct Impl;

 private:
  explicit QuicAdapter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornhale
