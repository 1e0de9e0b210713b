// The alert row's text reader, its flattened reader on the same pairs, the
// one-pass reader of the live feeds, and the writer: what one reader takes
// the other takes, what the one-pass reader takes the text reader takes as
// the same row, and a row written out reads back as the same row.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include "records/alert_row.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "EST5", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornhale;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto row = AlertRow::deserialize(text);

  if (auto doc = json::Document::parse(text); doc && doc->root().kind() == json::Kind::object) {
    std::vector<json::Member> pairs(doc->root().members().begin(), doc->root().members().end());
    auto flat = AlertRow::deserialize(pairs);
    if (flat.ok() != row.ok()) std::abort();
    if (flat && !(*flat == *row)) std::abort();
  }
  json::Scanner in(text);
  AlertRow scanned;
  if (AlertRow::scan(in, scanned) && in.at_end()) {
    if (!row || !(scanned == *row) || scanned.serialize() != row->serialize()) std::abort();
  }
  if (!row) return 0;

  const std::string written = row->serialize();
  auto back = AlertRow::deserialize(written);
  // A 32-bit float beyond its range reads as infinity and is written as null.
  const bool lossy = row->news_sentiment && !std::isfinite(*row->news_sentiment);
  if (back && !lossy && !(*back == *row)) std::abort();
  return 0;
}
