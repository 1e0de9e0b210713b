/*
 * Looks assets up in the build-time hash index, inflates their brotli bytes and builds the script
 * policy for HTML pages.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace vornhale::shell {

const Asset* AssetTable::find(std::string_view key) const {
  if (slots.empty()) return nullptr;
  const std::size_t mask = slots.size() - 1;
  // Linear probing starts at the key's hash masked to the power-of-two slot count. An empty slot
  // (-1) ends the search, and the probe count stops a table with no empty slot from looping
  // forever.
  for (std::size_t i = asset_key_hash(key) & mask, probes = 0; probes < slots.size(); i = (i + 1) & mask, ++probes) {
    const std::int32_t index = slots[i];
    if (index < 0) return nullptr;
    if (entries[static_cast<std::size_t>(index)].key == key) return &entries[static_cast<std::size_t>(index)];
  }
  return nullptr;
}

Result<std::string> decompress(const Asset& asset) {
  std::string out(asset.plain_size, '\0');
  std::size_t out_size = out.size();
  // One extra byte of room lets a stream longer than recorded show up as an
  // error instead of being cut silently.
  out.push_back('\0');
  out_size = out.size();
  const auto rc = BrotliDecoderDecompress(asset.stored.size(), reinterpret_cast<const uint8_t*>(asset.stored.data()),
                                          &out_size, reinterpret_cast<uint8_t*>(out.data()));
  // A success with a size other than plain_size still fails: a short stream leaves out_size small,
  // and a long one fills the extra byte.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.plain_size) {
    return fail("asset " + std::string(asset.key) + " is damaged");
  }
  out.resize(out_size);
  return out;
}

std::string page_policy(std::string_view base, const AssetTable& table, const Asset& page) {
  std::string policy(base);
  // Example: base "default-src 'self';" gains a space, then "script-src 'self' d1 d2;" follows.
  if (!policy.empty() && policy.back() != ' ') policy += ' ';
  policy += "script-src 'self'";
  for (auto d : table.script_digests) {
    policy += ' ';
    policy += d;
  }
  for (auto d : page.digests) {
    policy += ' ';
    policy += d;
  }
  policy += ';';
  return policy;
}

}  // namespace vornhale::shell
