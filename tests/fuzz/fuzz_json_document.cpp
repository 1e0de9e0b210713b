// Any bytes through the generic reader: parse, walk every value, and ask for
// positions the way error texts do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/json_document.hpp"
#include "support/json_reader.hpp"

namespace {

std::size_t walk(vornhale::json::Value v, int depth) {
  using vornhale::json::Kind;
  std::size_t n = 1;
  (void)v.describe();
  if (v.kind() == Kind::object) {
    for (const auto& m : v.members()) {
      (void)m.name();
      n += walk(m.value, depth + 1);
    }
  } else if (v.kind() == Kind::array) {
    for (auto e : v.elements()) n += walk(e, depth + 1);
  }
  if (depth > static_cast<int>(vornhale::json::max_nesting_depth)) std::abort();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = vornhale::json::Document::parse(text);
  if (!doc) {
    if (doc.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  const std::size_t nodes = walk(doc->root(), 0);
  (void)doc->root().position();
  (void)doc->root().end_position();
  // A place deep inside too, as a typed error would point there.
  if (nodes > 1 && doc->root().kind() == vornhale::json::Kind::array) {
    (void)(*doc->root().elements().begin()).position();
  }
  return 0;
}
