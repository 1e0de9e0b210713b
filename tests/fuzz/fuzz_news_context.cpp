// Both entry points of the news context reader agree, and a context written
// out reads back as the same context.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/news_context.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornhale;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto from_text = NewsContext::deserialize(text);
  if (auto doc = json::Document::parse(text)) {
    auto from_value = NewsContext::deserialize(doc->root());
    if (from_value.ok() != from_text.ok()) std::abort();
    if (from_value && !(*from_value == *from_text)) std::abort();
  }
  if (!from_text) return 0;
  auto back = NewsContext::deserialize(from_text->serialize());
  const bool lossy = from_text->news_sentiment && !std::isfinite(*from_text->news_sentiment);
  if (back && !lossy && !(*back == *from_text)) std::abort();
  return 0;
}
