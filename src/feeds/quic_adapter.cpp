#include "feeds/quic_adapter.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace vornhale {

namespace {

constexpr std::string_view alpn_id = "vornhale-alerts";

// What the server may have in flight towards us. A feed message (4 + at most
// 1,000,000 bytes) must fit a stream's window whole, since a stream is only
// consumed once its message is complete; the stream count is what holds a
// fast server back while we are slow. A stream counts against it until it is
// both consumed and done with in the library.
constexpr std::uint64_t stream_window_bytes = 1'250'000;
constexpr std::uint64_t connection_window_bytes = 16 * 1024 * 1024;
constexpr std::uint64_t server_stream_limit = 100;

// Server-initiated unidirectional streams are numbered 3, 7, 11, ...
constexpr std::int64_t first_server_uni_stream = 3;

// How many server streams the library may keep after their reset (see
// on_stream_reset) before the connection is renewed, so that what it keeps
// of them stays under 1 MiB: ngtcp2 1.11 keeps about 250 bytes of each, 260
// with malloc's share, so 1 MiB would hold some 4,000, and 3,800 leave room
// for the streams that are in but not taken yet, and for those the server
// may still open with the credit it holds then. The next connection starts
// from none. From ngtcp2 1.23 on ("lib: Ensure that unidirectional stream
// shutdown flags properly set") the library closes such a stream on its
// reset like any other, none stays counted, and the bound can go.
constexpr std::uint64_t max_kept_reset_streams = 3'800;

// Once a renewal is due, how long the server may go on with the credit it
// holds before the connection gives way anyway (a stream it never ends, or
// credit it has no messages for).
constexpr std::chrono::nanoseconds renewal_drain_time = std::chrono::seconds(1);

struct GnutlsCredDeleter {
  void operator()(gnutls_certificate_credentials_t c) const { gnutls_certificate_free_credentials(c); }
};
struct GnutlsSessionDeleter {
  void operator()(gnutls_session_t s) const { gnutls_deinit(s); }
};
struct NgtcpConnDeleter {
  void operator()(ngtcp2_conn* c) const { ngtcp2_conn_del(c); }
};
using GnutlsCredPtr = std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>,
                                      GnutlsCredDeleter>;
using GnutlsSessionPtr = std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, GnutlsSessionDeleter>;
using NgtcpConnPtr = std::unique_ptr<ngtcp2_conn, NgtcpConnDeleter>;

ngtcp2_tstamp to_ts(QuicAdapter::Clock::time_point t) {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

bool is_ip_address(const std::string& name) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

bool is_server_uni(std::int64_t id) { return (id & 0x3) == 0x3; }

bool is_local_bidi(std::int64_t id) { return (id & 0x3) == 0x0; }

std::string gnutls_text(int rv) { return gnutls_strerror(rv); }

}  // namespace

struct QuicAdapter::Impl {
  struct FeedStream {
    std::array<std::uint8_t, 4> prefix{};
    std::uint8_t prefix_bytes = 0;
    // Grown as the text arrives, never on the prefix's word: a stream that
    // announces a megabyte and sends a few bytes holds a few bytes.
    std::string text;
    bool ended = false;     // finished or reset by the server
    bool let_go = false;    // the library is done with it (see on_stream_reset)
    bool released = false;  // its outcome was handed out
  };

  Config config;
  sockaddr_storage local{};
  socklen_t local_len = 0;
  sockaddr_storage remote{};
  socklen_t remote_len = 0;
  ngtcp2_crypto_conn_ref conn_ref{};

  // The connection holds the TLS session, and the session the credentials:
  // members in this order so the connection is destroyed first.
  GnutlsCredPtr cred;
  GnutlsSessionPtr session;
  NgtcpConnPtr conn;

  std::optional<std::string> failure;
  // Set inside a callback when it refuses, read once the library call
  // returns; with the TLS alert that tells the server why, where there is
  // one.
  std::optional<std::string> callback_failure;
  std::optional<std::uint8_t> callback_alert;
  bool stateless_reset = false;
  std::vector<std::uint8_t> closing_packet;  // sent once after a local failure

  // Control stream. Sent bytes stay in place until acknowledged, since the
  // library keeps pointing at them for retransmission.
  std::int64_t control_id = -1;
  std::deque<std::string> tx_chunks;
  std::uint64_t tx_front_offset = 0;  // stream offset of tx_chunks.front()
  std::uint64_t tx_sent = 0;
  std::uint64_t tx_end = 0;
  std::string control_rx;
  std::size_t control_rx_pos = 0;
  bool control_fin = false;
  std::optional<std::uint64_t> control_reset_code;

  // Every server stream from its opening until its credit went back: those
  // from next_feed on still to be handed out, those below it released and
  // waiting for the library.
  std::map<std::int64_t, FeedStream> feeds;
  std::int64_t next_feed = first_server_uni_stream;

  // Server streams whose reset the library took in without closing them.
  // The last one reset counts from its reset on; the library closes it right
  // after, if at all (see on_stream_close).
  std::uint64_t kept_reset_streams = 0;
  std::int64_t last_reset = -1;

  // How many server streams the server may open in all: the initial limit
  // and every stream's credit given back since.
  std::uint64_t granted_streams = server_stream_limit;
  // Set once the library keeps too many reset streams: why the connection
  // is to give way to a new one. From then on no credit goes back, and the
  // server's streams are read until it has opened and ended all that its
  // credit allows or the drain time is over.
  std::optional<std::string> renewal;
  ngtcp2_tstamp renewal_deadline = 0;
  bool renewal_drain_over = false;

  void fail(std::string text) {
    if (!failure) failure = std::move(text);
  }

  std::string tls_failure_text() const {
    std::string text = "TLS handshake failed";
    unsigned status = gnutls_session_get_verify_cert_status(session.get());
    if (status != 0) {
      gnutls_datum_t out{};
      if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
        // GnuTLS ends its status text with a blank.
        std::string_view status_text(reinterpret_cast<const char*>(out.data), out.size);
        while (!status_text.empty() && status_text.back() == ' ') status_text.remove_suffix(1);
        text += ": certificate verification failed";
        if (!status_text.empty()) text.append(": ").append(status_text);
        gnutls_free(out.data);
      } else {
        text += ": certificate verification failed";
      }
      return text;
    }
    if (std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn.get()); alert != 0) {
      if (const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert)))
        text += fmt::format(" ({})", name);
    }
    return text;
  }

  std::string peer_close_text() const {
    if (stateless_reset) return "connection reset by the server";
    const ngtcp2_ccerr& ccerr = *ngtcp2_conn_get_ccerr(conn.get());
    std::string reason(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
    std::string text;
    if (ccerr.type == NGTCP2_CCERR_TYPE_APPLICATION) {
      text = fmt::format("closed by the server: application error {}", ccerr.error_code);
    } else if (ccerr.error_code >= 0x100 && ccerr.error_code <= 0x1ff) {
      auto alert = static_cast<gnutls_alert_description_t>(ccerr.error_code - 0x100);
      const char* name = gnutls_alert_get_name(alert);
      text = fmt::format("closed by the server: TLS alert {}", name ? name : std::to_string(alert));
    } else {
      text = fmt::format("closed by the server: transport error {:#x}", ccerr.error_code);
    }
    if (!reason.empty())
      text += ": " + reason;
    return text;
  }

  // A failure of our own side: remember why and queue the close that tells
  // the server, so it does not wait out its idle time-out.
  void fail_locally(int liberr, ngtcp2_tstamp ts) {
    if (failure) return;
    if (callback_failure) {
      fail(*callback_failure);
    } else if (liberr == NGTCP2_ERR_CRYPTO) {
      fail(tls_failure_text());
    } else if (liberr == NGTCP2_ERR_RECV_VERSION_NEGOTIATION) {
      fail("the server supports no QUIC version of ours");
    } else {
      fail(fmt::format("QUIC error: {}", ngtcp2_strerror(liberr)));
    }
    ngtcp2_ccerr ccerr;
    ngtcp2_ccerr_default(&ccerr);
    if (callback_alert) {
      ngtcp2_ccerr_set_tls_alert(&ccerr, *callback_alert, nullptr, 0);
    } else if (liberr == NGTCP2_ERR_CRYPTO) {
      ngtcp2_ccerr_set_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(conn.get()), nullptr, 0);
    } else {
      ngtcp2_ccerr_set_liberr(&ccerr, liberr, nullptr, 0);
    }
    closing_packet.resize(1500);
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    auto n = ngtcp2_conn_write_connection_close(conn.get(), &ps.path, &pi, closing_packet.data(),
                                                closing_packet.size(), &ccerr, ts);
    closing_packet.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }

  // Past the bound, what the library keeps of reset streams would only grow
  // while the connection lives: it is renewed, and the next one starts
  // afresh. Looked at after each datagram, when every stream counted is one
  // the library kept, and never inside the library's read: a callback that
  // refused there would drop the rest of the datagram, messages included.
  void check_kept_reset_streams(ngtcp2_tstamp ts) {
    if (renewal || kept_reset_streams <= max_kept_reset_streams) return;
    renewal = fmt::format(
        "the server reset {} streams before sending them, which the QUIC library keeps until the "
        "connection ends",
        kept_reset_streams);
    renewal_deadline = ts + static_cast<ngtcp2_tstamp>(renewal_drain_time.count());
  }

  // The server cannot open another stream, and every one it opened has been
  // handed out; or it has had its time.
  bool renewal_ready() const {
    if (!renewal) return false;
    const auto credit_end = first_server_uni_stream + 4 * static_cast<std::int64_t>(granted_streams);
    return renewal_drain_over || next_feed >= credit_end;
  }

  ngtcp2_path path() {
    return ngtcp2_path{
        .local = {reinterpret_cast<ngtcp2_sockaddr*>(&local), local_len},
        .remote = {reinterpret_cast<ngtcp2_sockaddr*>(&remote), remote_len},
        .user_data = nullptr,
    };
  }

  // Feed streams ----------------------------------------------------------

  static std::uint32_t announced_length(const FeedStream& s) {
    std::uint32_t n = 0;
    for (std::uint8_t byte : s.prefix) n = (n << 8) | byte;
    return n;
  }

  void feed_data(std::int64_t id, std::uint32_t flags, const std::uint8_t* data, std::size_t len) {
    if (id < next_feed) return;  // released already; the bytes are not wanted
    auto& s = feeds[id];
    const std::size_t prefix_take = std::min<std::size_t>(len, s.prefix.size() - s.prefix_bytes);
    std::copy_n(data, prefix_take, s.prefix.begin() + s.prefix_bytes);
    s.prefix_bytes = static_cast<std::uint8_t>(s.prefix_bytes + prefix_take);
    data += prefix_take;
    len -= prefix_take;
    if (len > 0) {
      // Past the message (or past a prefix over the cap) nothing is kept.
      const std::uint32_t n = announced_length(s);
      const std::size_t room = n > max_message_bytes ? 0 : n - s.text.size();
      s.text.append(reinterpret_cast<const char*>(data), std::min(len, room));
    }
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s.ended = true;
  }

  std::optional<FeedItem> take_feed_item() {
    auto it = feeds.find(next_feed);
    if (it == feeds.end()) return std::nullopt;
    FeedStream& s = it->second;
    FeedItem item;
    if (s.prefix_bytes == s.prefix.size()) {
      const std::uint32_t n = announced_length(s);
      item.length = n;
      if (n > max_message_bytes) {
        item.kind = FeedItem::Kind::too_large;
      } else if (s.text.size() == n) {
        item.kind = FeedItem::Kind::message;
        item.payload = std::move(s.text);
      } else if (s.ended) {
        item.kind = FeedItem::Kind::incomplete;
      } else {
        return std::nullopt;
      }
    } else if (s.ended) {
      item.kind = FeedItem::Kind::incomplete;
    } else {
      return std::nullopt;
    }
    release_feed(it);
    return item;
  }

  // Whatever the stream still holds is not wanted. One the server has not
  // ended yet is stopped, so its writer is not left waiting on a window we
  // would never open and the library can let go of the stream once the
  // server's reset is in.
  void release_feed(std::map<std::int64_t, FeedStream>::iterator it) {
    const std::int64_t id = it->first;
    FeedStream& s = it->second;
    next_feed = id + 4;
    s.released = true;
    s.text = std::string();
    if (s.let_go) {
      give_back(it);
      return;
    }
    // Marked first: the library may let go of the stream inside the call,
    // and the entry with it.
    if (!s.ended) ngtcp2_conn_shutdown_stream_read(conn.get(), 0, id, 0);
  }

  // The one place a server stream's credit goes back: once we have released
  // it and the library is done with it, in whichever order, and then never
  // again, since the entry goes with it.
  void give_back(std::map<std::int64_t, FeedStream>::iterator it) {
    if (!it->second.released || !it->second.let_go) return;
    feeds.erase(it);
    // A connection that is to be renewed only takes what the server may
    // send already, so that it can end with nothing in flight.
    if (renewal) return;
    ngtcp2_conn_extend_max_streams_uni(conn.get(), 1);
    ++granted_streams;
  }

  // The library is done with a server stream. Below next_feed, one without
  // an entry gave its credit back already; from next_feed on it may be new
  // to us, and is still to be handed out (as ended).
  void let_go_of(std::int64_t id) {
    auto it = feeds.find(id);
    if (it == feeds.end()) {
      if (id < next_feed) return;
      it = feeds.try_emplace(id).first;
    }
    it->second.ended = true;
    it->second.let_go = true;
    give_back(it);
  }

  // Callbacks ---------------------------------------------------------------

  static Impl* self(void* user_data) { return static_cast<Impl*>(user_data); }

  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
    return static_cast<Impl*>(ref->user_data)->conn.get();
  }

  static void on_rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
    (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
  }

  static int on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                  std::size_t cidlen, void*) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    cid->datalen = cidlen;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0)
      return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  }

  static int on_handshake_completed(ngtcp2_conn*, void* user_data) {
    Impl* impl = self(user_data);
    gnutls_datum_t proto{};
    if (gnutls_alpn_get_selected_protocol(impl->session.get(), &proto) != 0 ||
        std::string_view(reinterpret_cast<const char*>(proto.data), proto.size) != alpn_id) {
      impl->callback_failure = fmt::format("the server did not select the protocol {}", alpn_id);
      impl->callback_alert = GNUTLS_A_NO_APPLICATION_PROTOCOL;
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }

  static int on_recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id,
                                 std::uint64_t, const std::uint8_t* data, std::size_t len,
                                 void* user_data, void*) {
    Impl* impl = self(user_data);
    // The bytes are ours now (held below or dropped), so the connection
    // window opens again at once; each stream's own window is what bounds
    // what we hold.
    ngtcp2_conn_extend_max_offset(conn, len);
    if (id == impl->control_id) {
      impl->control_rx.append(reinterpret_cast<const char*>(data), len);
      if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) impl->control_fin = true;
    } else if (is_server_uni(id)) {
      impl->feed_data(id, flags, data, len);
    }
    return 0;
  }

  static int on_stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
    Impl* impl = self(user_data);
    if (is_server_uni(id) && id >= impl->next_feed) impl->feeds.try_emplace(id);
    return 0;
  }

  // Once the server's reset is in, the library hands us nothing more of the
  // stream. ngtcp2 1.11 closes a reset stream only if data came first: one
  // it first learnt of from the reset (quic-go sends the reset alone when it
  // had not sent the bytes yet) it never closes, so waiting for that would
  // lose the stream's credit for the rest of the connection. It keeps such a
  // stream (about 250 bytes) until the connection ends; no call of its API
  // lets go of it. One it does close it closes right after this call, so
  // each counts as kept from here on (see on_stream_close), and past
  // max_kept_reset_streams of them the connection is renewed.
  static int on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code,
                             void* user_data, void*) {
    Impl* impl = self(user_data);
    if (id == impl->control_id) {
      impl->control_reset_code = code;
    } else if (is_server_uni(id)) {
      ++impl->kept_reset_streams;
      impl->last_reset = id;
      impl->let_go_of(id);
    }
    return 0;
  }

  // The library closes a server stream, and frees what it kept of it, once
  // the stream's FIN or reset is in and every byte was handed to us (or the
  // stream was stopped); ngtcp2 before 0.14 never closed a receive-only
  // stream, so a day-long connection grew with every alert. Only then (or
  // once its reset is in, above) may the server open another in its place.
  // A stream closed on its reset is not one the library keeps.
  static int on_stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t,
                             void* user_data, void*) {
    Impl* impl = self(user_data);
    if (!is_server_uni(id)) return 0;
    if (id == impl->last_reset) {
      --impl->kept_reset_streams;
      impl->last_reset = -1;
    }
    impl->let_go_of(id);
    return 0;
  }

  static int on_acked_stream_data_offset(ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                         std::uint64_t len, void* user_data, void*) {
    Impl* impl = self(user_data);
    if (id != impl->control_id) return 0;
    const std::uint64_t acked = offset + len;
    while (!impl->tx_chunks.empty() &&
           impl->tx_front_offset + impl->tx_chunks.front().size() <= acked) {
      impl->tx_front_offset += impl->tx_chunks.front().size();
      impl->tx_chunks.pop_front();
    }
    return 0;
  }

  static int on_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user_data) {
    self(user_data)->stateless_reset = true;
    return 0;
  }

  static const ngtcp2_callbacks* callbacks() {
    static const ngtcp2_callbacks table{
        .client_initial = ngtcp2_crypto_client_initial_cb,
        .recv_client_initial = nullptr,
        .recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb,
        .handshake_completed = on_handshake_completed,
        .recv_version_negotiation = nullptr,
        .encrypt = ngtcp2_crypto_encrypt_cb,
        .decrypt = ngtcp2_crypto_decrypt_cb,
        .hp_mask = ngtcp2_crypto_hp_mask_cb,
        .recv_stream_data = on_recv_stream_data,
        .acked_stream_data_offset = on_acked_stream_data_offset,
        .stream_open = on_stream_open,
        .stream_close = on_stream_close,
        .recv_stateless_reset = on_stateless_reset,
        .recv_retry = ngtcp2_crypto_recv_retry_cb,
        .extend_max_local_streams_bidi = nullptr,
        .extend_max_local_streams_uni = nullptr,
        .rand = on_rand,
        .get_new_connection_id = on_new_connection_id,
        .remove_connection_id = nullptr,
        .update_key = ngtcp2_crypto_update_key_cb,
        .path_validation = nullptr,
        .select_preferred_addr = nullptr,
        .stream_reset = on_stream_reset,
        .extend_max_remote_streams_bidi = nullptr,
        .extend_max_remote_streams_uni = nullptr,
        .extend_max_stream_data = nullptr,
        .dcid_status = nullptr,
        .handshake_confirmed = nullptr,
        .recv_new_token = nullptr,
        .delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb,
        .delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb,
        .recv_datagram = nullptr,
        .ack_datagram = nullptr,
        .lost_datagram = nullptr,
        .get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb,
        .stream_stop_sending = nullptr,
        .version_negotiation = ngtcp2_crypto_version_negotiation_cb,
        .recv_rx_key = nullptr,
        .recv_tx_key = nullptr,
        .tls_early_data_rejected = nullptr,
    };
    return &table;
  }

  // TLS: 1.3 only, no middlebox compatibility mode, our protocol or nothing,
  // the server's certificate checked against the name we dialled.
  Result<void> setup_tls() {
    gnutls_certificate_credentials_t raw_cred = nullptr;
    if (int rv = gnutls_certificate_allocate_credentials(&raw_cred); rv != 0)
      return setup_error("TLS set-up failed: ", rv);
    cred.reset(raw_cred);
    if (int rv = gnutls_certificate_set_x509_system_trust(cred.get()); rv < 0)
      return setup_error("cannot load the system's trusted certificates: ", rv);
    if (!config.extra_ca_file.empty()) {
      int rv = gnutls_certificate_set_x509_trust_file(cred.get(), config.extra_ca_file.c_str(),
                                                      GNUTLS_X509_FMT_PEM);
      if (rv <= 0) return setup_error("cannot load the trusted certificates: ", rv < 0 ? rv : GNUTLS_E_FILE_ERROR);
    }

    gnutls_session_t raw_session = nullptr;
    if (int rv = gnutls_init(&raw_session, GNUTLS_CLIENT); rv != 0)
      return setup_error("TLS set-up failed: ", rv);
    session.reset(raw_session);
    if (ngtcp2_crypto_gnutls_configure_client_session(session.get()) != 0)
      return vornhale::fail("TLS set-up failed: cannot configure the QUIC session");
    if (int rv = gnutls_priority_set_direct(
            session.get(),
            "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
            "+CHACHA20-POLY1305:%DISABLE_TLS13_COMPAT_MODE",
            nullptr);
        rv != 0)
      return setup_error("TLS set-up failed: ", rv);
    if (int rv = gnutls_credentials_set(session.get(), GNUTLS_CRD_CERTIFICATE, cred.get()); rv != 0)
      return setup_error("TLS set-up failed: ", rv);
    gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn_id.data())),
                         static_cast<unsigned>(alpn_id.size())};
    if (int rv = gnutls_alpn_set_protocols(session.get(), &proto, 1, GNUTLS_ALPN_MANDATORY); rv != 0)
      return setup_error("TLS set-up failed: ", rv);
    // SNI carries DNS names only; an address is checked against the
    // certificate's IP entries instead.
    if (!is_ip_address(config.server_name)) {
      if (int rv = gnutls_server_name_set(session.get(), GNUTLS_NAME_DNS, config.server_name.data(),
                                          config.server_name.size());
          rv != 0)
        return setup_error("TLS set-up failed: ", rv);
    }
    gnutls_session_set_verify_cert(session.get(), config.server_name.c_str(), 0);
    conn_ref.get_conn = get_conn;
    conn_ref.user_data = this;
    gnutls_session_set_ptr(session.get(), &conn_ref);
    return {};
  }

  static Error setup_error(std::string_view what, int rv) {
    return vornhale::fail(std::string(what) + gnutls_text(rv));
  }

  Result<void> setup_connection(ngtcp2_tstamp ts) {
    ngtcp2_cid dcid{}, scid{};
    dcid.datalen = 18;
    scid.datalen = 17;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen) != 0 ||
        gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen) != 0)
      return vornhale::fail("QUIC set-up failed: no randomness");

    const auto idle_ns = static_cast<ngtcp2_duration>(config.idle_timeout.count());
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = ts;
    settings.log_printf = nullptr;
    // A server that never answers the handshake is given up on at the same
    // time as a silent one.
    settings.handshake_timeout = idle_ns;
    settings.max_window = connection_window_bytes;
    settings.max_stream_window = stream_window_bytes;

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_bidi = server_stream_limit;
    params.initial_max_streams_uni = server_stream_limit;
    params.initial_max_stream_data_bidi_local = stream_window_bytes;
    params.initial_max_stream_data_bidi_remote = stream_window_bytes;
    params.initial_max_stream_data_uni = stream_window_bytes;
    params.initial_max_data = connection_window_bytes;
    params.max_idle_timeout = idle_ns;

    ngtcp2_path p = path();
    ngtcp2_conn* raw = nullptr;
    if (int rv = ngtcp2_conn_client_new(&raw, &dcid, &scid, &p, NGTCP2_PROTO_VER_V1, callbacks(),
                                        &settings, &params, nullptr, this);
        rv != 0)
      return vornhale::fail(fmt::format("QUIC set-up failed: {}", ngtcp2_strerror(rv)));
    conn.reset(raw);
    ngtcp2_conn_set_tls_native_handle(conn.get(), session.get());
    return {};
  }

  std::size_t write(std::span<std::uint8_t> out, ngtcp2_tstamp ts) {
    if (failure) {
      std::size_t n = std::min(closing_packet.size(), out.size());
      std::copy_n(closing_packet.begin(), n, out.begin());
      closing_packet.clear();
      return n;
    }
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    bool stream_blocked = false;
    for (;;) {
      std::int64_t sid = -1;
      ngtcp2_vec vecs[8];
      std::size_t nvec = 0;
      if (control_id >= 0 && !stream_blocked && tx_sent < tx_end) {
        sid = control_id;
        std::uint64_t chunk_offset = tx_front_offset;
        for (auto& chunk : tx_chunks) {
          const std::uint64_t chunk_end = chunk_offset + chunk.size();
          if (chunk_end > tx_sent && nvec < std::size(vecs)) {
            const std::size_t skip = static_cast<std::size_t>(tx_sent > chunk_offset ? tx_sent - chunk_offset : 0);
            vecs[nvec].base = reinterpret_cast<std::uint8_t*>(chunk.data()) + skip;
            vecs[nvec].len = chunk.size() - skip;
            ++nvec;
          }
          chunk_offset = chunk_end;
        }
      }
      ngtcp2_ssize accepted = -1;
      auto n = ngtcp2_conn_writev_stream(conn.get(), &ps.path, &pi, out.data(), out.size(),
                                         &accepted, NGTCP2_WRITE_STREAM_FLAG_NONE, sid,
                                         nvec ? vecs : nullptr, nvec, ts);
      if (n < 0) {
        if (sid >= 0 && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                         n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
          stream_blocked = true;
          continue;
        }
        fail_locally(static_cast<int>(n), ts);
        return write(out, ts);
      }
      if (accepted > 0) tx_sent += static_cast<std::uint64_t>(accepted);
      ngtcp2_conn_update_pkt_tx_time(conn.get(), ts);
      return static_cast<std::size_t>(n);
    }
  }
};

QuicAdapter::QuicAdapter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
QuicAdapter::~QuicAdapter() = default;

Result<std::unique_ptr<QuicAdapter>> QuicAdapter::connect(const Config& config, const sockaddr* local,
                                                          socklen_t local_len, const sockaddr* remote,
                                                          socklen_t remote_len, Clock::time_point now) {
  auto impl = std::make_unique<Impl>();
  impl->config = config;
  if (local_len > sizeof(impl->local) || remote_len > sizeof(impl->remote))
    return fail("QUIC set-up failed: address too long");
  std::memcpy(&impl->local, local, local_len);
  impl->local_len = local_len;
  std::memcpy(&impl->remote, remote, remote_len);
  impl->remote_len = remote_len;
  if (auto r = impl->setup_tls(); !r) return fail(r.error());
  if (auto r = impl->setup_connection(to_ts(now)); !r) return fail(r.error());
  return std::unique_ptr<QuicAdapter>(new QuicAdapter(std::move(impl)));
}

void QuicAdapter::on_datagram(std::span<const std::uint8_t> datagram, Clock::time_point now) {
  Impl& m = *impl_;
  if (m.failure) return;
  ngtcp2_path p = m.path();
  ngtcp2_pkt_info pi{};
  const auto ts = to_ts(now);
  int rv = ngtcp2_conn_read_pkt(m.conn.get(), &p, &pi, datagram.data(), datagram.size(), ts);
  if (rv == 0) {
    m.check_kept_reset_streams(ts);
    return;
  }
  if (rv == NGTCP2_ERR_DRAINING) {
    m.fail(m.peer_close_text());
  } else if (rv == NGTCP2_ERR_CLOSING) {
    m.fail("connection closed");
  } else {
    m.fail_locally(rv, ts);
  }
}

void QuicAdapter::on_expiry(Clock::time_point now) {
  Impl& m = *impl_;
  if (m.failure) return;
  const auto ts = to_ts(now);
  if (m.renewal && ts >= m.renewal_deadline) m.renewal_drain_over = true;
  // The drain's end may be what is due, not the library's timer.
  if (ngtcp2_conn_get_expiry(m.conn.get()) > ts) return;
  int rv = ngtcp2_conn_handle_expiry(m.conn.get(), ts);
  if (rv == 0) return;
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    m.fail("timed out: no packet from the server");
  } else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    m.fail("timed out: the handshake did not finish");
  } else {
    m.fail_locally(rv, ts);
  }
}

std::size_t QuicAdapter::write_packet(std::span<std::uint8_t> out, Clock::time_point now) {
  return impl_->write(out, to_ts(now));
}

std::optional<QuicAdapter::Clock::time_point> QuicAdapter::expiry() const {
  const Impl& m = *impl_;
  if (m.failure) return std::nullopt;
  ngtcp2_tstamp t = ngtcp2_conn_get_expiry(m.conn.get());
  if (m.renewal && !m.renewal_drain_over) t = std::min(t, m.renewal_deadline);
  if (t == UINT64_MAX) return std::nullopt;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(t)));
}

bool QuicAdapter::handshake_done() const {
  return ngtcp2_conn_get_handshake_completed(impl_->conn.get()) != 0;
}

const std::optional<std::string>& QuicAdapter::failure() const { return impl_->failure; }

const std::optional<std::string>& QuicAdapter::renewal() const { return impl_->renewal; }

bool QuicAdapter::renewal_ready() const { return impl_->renewal_ready(); }

Result<bool> QuicAdapter::open_control_stream() {
  Impl& m = *impl_;
  if (m.failure) return fail(*m.failure);
  if (m.control_id >= 0) return true;
  std::int64_t id = -1;
  int rv = ngtcp2_conn_open_bidi_stream(m.conn.get(), &id, nullptr);
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return false;
  if (rv != 0) return fail(fmt::format("QUIC error: {}", ngtcp2_strerror(rv)));
  m.control_id = id;
  return true;
}

Result<void> QuicAdapter::write_control(std::string_view bytes) {
  Impl& m = *impl_;
  if (m.failure) return fail(*m.failure);
  if (m.control_id < 0 || !is_local_bidi(m.control_id)) return fail("no control stream");
  if (bytes.empty()) return {};
  m.tx_chunks.emplace_back(bytes);
  m.tx_end += bytes.size();
  return {};
}

std::optional<std::uint8_t> QuicAdapter::read_control_byte() {
  Impl& m = *impl_;
  if (m.control_rx_pos >= m.control_rx.size()) return std::nullopt;
  auto byte = static_cast<std::uint8_t>(m.control_rx[m.control_rx_pos++]);
  if (!m.failure) ngtcp2_conn_extend_max_stream_offset(m.conn.get(), m.control_id, 1);
  if (m.control_rx_pos == m.control_rx.size()) {
    m.control_rx.clear();
    m.control_rx_pos = 0;
  }
  return byte;
}

std::optional<std::string> QuicAdapter::control_read_error() const {
  const Impl& m = *impl_;
  if (m.control_rx_pos < m.control_rx.size()) return std::nullopt;
  if (m.control_reset_code)
    return fmt::format("the server reset the control stream (error code {})", *m.control_reset_code);
  if (m.control_fin) return "the server finished the control stream early";
  return std::nullopt;
}

std::optional<QuicAdapter::FeedItem> QuicAdapter::next_feed_item() {
  return impl_->take_feed_item();
}

std::size_t QuicAdapter::write_close(std::span<std::uint8_t> out, std::uint64_t app_error_code,
                                     std::string_view reason, Clock::time_point now) {
  Impl& m = *impl_;
  if (m.failure) return 0;
  ngtcp2_ccerr ccerr;
  ngtcp2_ccerr_default(&ccerr);
  ngtcp2_ccerr_set_application_error(
      &ccerr, app_error_code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  auto n = ngtcp2_conn_write_connection_close(m.conn.get(), &ps.path, &pi, out.data(), out.size(),
                                              &ccerr, to_ts(now));
  m.fail("connection closed by us");
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace vornhale
