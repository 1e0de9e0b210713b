/*
 * Builds the alert consumer's connection settings from a settings record; the feed address itself
 * carries no key.
 */
#include "app/state.hpp"

#include "feeds/ws_url.hpp"

namespace vornhale {

ReconnectConfig reconnect_config_from(const RuntimeSettings& s) {
  return ReconnectConfig{derive_ws_url(s.api_url_or_default(), "/api/ws/alerts"), s.api_key, s.protocol,
                         s.quic_url};
}

}  // namespace vornhale
