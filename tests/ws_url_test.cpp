/*
 * Table-driven tests of the feed-address helpers: derive_ws_url joins a base with a feed path, and
 * build_ws_url_with_auth appends an api_key query parameter. Each case table is walked in turn,
 * and a trace label marks which row failed.
 */
#include "feeds/ws_url.hpp"

#include <gtest/gtest.h>

namespace vornhale {
namespace {

TEST(DeriveWsUrl, TurnsTheBaseIntoAFeedAddress) {
  struct Case {
    const char* base;
    const char* path;
    const char* want;
  };
  // Scheme rewriting reaches URLs nested in the query, trailing slashes on the base collapse to
  // one, and a base that is empty, "/" or has no scheme yields the path unchanged or appended.
  const Case cases[] = {
      {"https://api.vornhale.example", "/api/ws/alerts", "wss://api.vornhale.example/api/ws/alerts"},
      {"http://127.0.0.1:8080/", "/api/ws/alerts", "ws://127.0.0.1:8080/api/ws/alerts"},
      {"http://h:1///", "/api/ws/news", "ws://h:1/api/ws/news"},
      {"http://h/proxy?to=http://x", "/p", "ws://h/proxy?to=ws://x/p"},
      {"https://a/x?u=https://b/", "/p", "wss://a/x?u=wss://b/p"},
      {"", "/api/ws/news", "/api/ws/news"},
      {"/", "/api/ws/patterns", "/api/ws/patterns"},
      {"h:1", "/p", "h:1/p"},
      {"wss://h/", "/p", "wss://h/p"},
      {"ws://h", "/p", "ws://h/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(derive_ws_url(c.base, c.path), c.want);
  }
}

TEST(BuildWsUrlWithAuth, AppendsThePercentEncodedKey) {
  struct Case {
    const char* url;
    std::optional<std::string> key;
    const char* want;
  };
  // A missing or empty key leaves the URL untouched. Otherwise "&" follows an existing "?", and
  // every byte except letters, digits and "~._-" is percent-encoded, so é becomes %C3%A9.
  const Case cases[] = {
      {"ws://h/api/ws/alerts", std::nullopt, "ws://h/api/ws/alerts"},
      {"ws://h/api/ws/alerts", "", "ws://h/api/ws/alerts"},
      {"ws://h/api/ws/alerts", "k1", "ws://h/api/ws/alerts?api_key=k1"},
      {"ws://h/api/ws/alerts?x=1", "k1", "ws://h/api/ws/alerts?x=1&api_key=k1"},
      {"ws://h/a?", "k", "ws://h/a?&api_key=k"},
      {"wss://h/p", "a b&c=d+e#f/\xc3\xa9~._-Z9", "wss://h/p?api_key=a%20b%26c%3Dd%2Be%23f%2F%C3%A9~._-Z9"},
  };
  for (const Case& c : cases) {
    // Traces want rather than key, since key can be empty or absent.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(build_ws_url_with_auth(c.url, c.key), c.want);
  }
}

}  // namespace
}  // namespace vornhale
