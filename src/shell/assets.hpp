#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vornhale::shell {

// One page file as the build stored it: brotli-compressed bytes under its key
// ("/index.html", "/flags/de.svg").
struct Asset {
  std::string_view key;
  std::string_view mime;
  std::string_view stored;                   // the brotli stream
  std::size_t plain_size = 0;
  std::span<const std::string_view> digests;  // this page's own inline-script digests
};

// The table the asset packer generates: entries in packing order, an
// open-addressing index over them built at build time, the script digests for
// every page and the window icon's pixels.
struct AssetTable {
  std::span<const Asset> entries;
  std::span<const std::int32_t> slots;  // power-of-two size, -1 marks an empty slot
  std::span<const std::string_view> script_digests;
  std::span<const unsigned char> icon_rgba;  // 32 x 32, RGBA, rows top to bottom
  int icon_size = 32;

  // Exact, case-sensitive match; hashes only `key`.
  const Asset* find(std::string_view key) const;
};

// FNV-1a, shared by the packer (which lays out `slots`) and `find`.
constexpr std::uint64_t asset_key_hash(std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The plain bytes of an entry; each call decompresses anew.
Result<std::string> decompress(const Asset& asset);

// The policy an HTML page is served with: `base` plus a script-src of 'self',
// the digests for every page, then the page's own.
std::string page_policy(std::string_view base, const AssetTable& table, const Asset& page);

}  // namespace vornhale::shell

namespace vornhale::shell {
// The program's page, generated from ui/ and the npm packages at build time.
const AssetTable& page_assets();
}  // namespace vornhale::shell
