// A recent-alerts reply: the list reader, the conversion of every record and
// the writer of the rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "records/recent_alert.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornhale;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = RecentAlertApiResponse::deserialize_list(text);
  if (!list) return 0;
  for (auto& record : *list) {
    const AlertRow row = from_recent_alert(std::move(record));
    if (row.serialize().empty()) std::abort();
  }
  return 0;
}
