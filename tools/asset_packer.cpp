// Build-time packer of the page assets: compresses every listed file with
// brotli, records the digests of the top-level scripts for the content-security
// policy, decodes the window icon and writes one C++ source holding the whole
// table, so the program does no indexing or hashing of its files at start-up.
//
// asset_packer --out FILE.cpp --function NAME --icon PNG --list LIST
// LIST holds one "key<TAB>path" a line, in the order the table keeps.

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace {

struct Entry {
  std::string key;
  std::string path;
  std::string plain;
  std::string stored;
  std::string mime;
  std::vector<std::string> inline_digests;
};

[[noreturn]] void die(const std::string& why) {
  std::cerr << "asset_packer: " << why << "\n";
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_top_level_script(std::string_view key) {
  return ends_with(key, ".js") && key.find('/', 1) == std::string_view::npos;
}

std::string mime_for(std::string_view key) {
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr Type types[] = {
      {".html", "text/html; charset=utf-8"},  {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},                  {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},               {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : types)
    if (ends_with(key, t.ext)) return std::string(t.mime);
  return "application/octet-stream";
}

// The policy's source form of a SHA-256 digest: 'sha256-<base64>'.
std::string digest(std::string_view bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 raw[32];
  gsize len = sizeof raw;
  g_checksum_get_digest(sum, raw, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(raw, len);
  std::string out = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The texts of the page's inline scripts (script elements with text), line
// ends as line feeds as the HTML parser hands them to the policy check.
std::vector<std::string> inline_scripts(const std::string& html) {
  const std::string low = lower(html);
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comment = low.find("<!--", pos);
    const std::size_t open = low.find("<script", pos);
    if (open == std::string::npos) break;
    if (comment != std::string::npos && comment < open) {
      const std::size_t end = low.find("-->", comment + 4);
      if (end == std::string::npos) break;
      pos = end + 3;
      continue;
    }
    const std::size_t tag_end = low.find('>', open);
    if (tag_end == std::string::npos) die("unterminated script tag");
    const std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) die("script element without its end tag");
    std::string text = html.substr(tag_end + 1, close - tag_end - 1);
    std::string normalised;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') {
        normalised.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        normalised.push_back(text[i]);
      }
    }
    if (!normalised.empty()) out.push_back(std::move(normalised));
    pos = close + 8;
  }
  return out;
}

std::string compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    die("brotli failed");
  out.resize(size);
  return out;
}

std::string icon_pixels(const std::string& path) {
  GError* err = nullptr;
  GdkPixbuf* pix = gdk_pixbuf_new_from_file(path.c_str(), &err);
  if (!pix) die("cannot decode icon " + path + ": " + (err ? err->message : "?"));
  if (gdk_pixbuf_get_width(pix) != 32 || gdk_pixbuf_get_height(pix) != 32) die("window icon must be 32 x 32");
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
  g_object_unref(pix);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  std::string out;
  for (int y = 0; y < 32; ++y) out.append(reinterpret_cast<const char*>(px + y * stride), 32 * 4);
  g_object_unref(rgba);
  return out;
}

// Bytes as a C string literal: octal escapes of fixed width never run into
// the next character.
void write_literal(std::ostream& os, std::string_view bytes) {
  os << '"';
  int col = 0;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      os << static_cast<char>(c);
      col += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      os << buf;
      col += 4;
    }
    if (col > 100) {
      os << "\"\n\"";
      col = 0;
    }
  }
  os << '"';
}

std::string quoted(std::string_view s) {
  std::ostringstream os;
  write_literal(os, s);
  return os.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path, function, icon_path, list_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view opt = argv[i];
    if (opt == "--out") out_path = argv[i + 1];
    else if (opt == "--function") function = argv[i + 1];
    else if (opt == "--icon") icon_path = argv[i + 1];
    else if (opt == "--list") list_path = argv[i + 1];
    else die("unknown option " + std::string(opt));
  }
  if (out_path.empty() || function.empty() || icon_path.empty() || list_path.empty())
    die("usage: asset_packer --out FILE.cpp --function NAME --icon PNG --list LIST");

  std::vector<Entry> entries;
  std::istringstream list(read_file(list_path));
  for (std::string line; std::getline(list, line);) {
    if (line.empty()) continue;
    const auto tab = line.find('\t');
    if (tab == std::string::npos) die("bad list line: " + line);
    Entry e;
    e.key = line.substr(0, tab);
    e.path = line.substr(tab + 1);
    for (const auto& other : entries)
      if (other.key == e.key) die("key listed twice: " + e.key);
    e.plain = read_file(e.path);
    e.stored = compress(e.plain);
    e.mime = mime_for(e.key);
    if (ends_with(e.key, ".html"))
      for (const auto& s : inline_scripts(e.plain)) e.inline_digests.push_back(digest(s));
    entries.push_back(std::move(e));
  }

  // The policy lists the scripts at the top of the page folder, which the
  // page's own script elements load. Modules in folders below it are only
  // ever imported by those and load under the policy's 'self'.
  std::vector<std::string> script_digests;
  for (const auto& e : entries)
    if (is_top_level_script(e.key)) script_digests.push_back(digest(e.plain));

  std::size_t slot_count = 8;
  while (slot_count < entries.size() * 2) slot_count *= 2;
  std::vector<std::int32_t> slots(slot_count, -1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t s = vornhale::shell::asset_key_hash(entries[i].key) & (slot_count - 1);
    while (slots[s] >= 0) s = (s + 1) & (slot_count - 1);
    slots[s] = static_cast<std::int32_t>(i);
  }

  const std::string icon = icon_pixels(icon_path);

  std::ostringstream os;
  os << "// Generated by asset_packer at build time. Do not edit.\n"
        "#include \"shell/assets.hpp\"\n\nnamespace {\nusing namespace std::string_view_literals;\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    os << "constexpr std::string_view stored_" << i << " = ";
    write_literal(os, entries[i].stored);
    os << "sv;\n";
    if (!entries[i].inline_digests.empty()) {
      os << "constexpr std::string_view digests_" << i << "[] = {";
      for (const auto& d : entries[i].inline_digests) os << quoted(d) << "sv, ";
      os << "};\n";
    }
  }
  os << "const vornhale::shell::Asset entries[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    os << "  {" << quoted(e.key) << "sv, " << quoted(e.mime) << "sv, stored_" << i << ", " << e.plain.size() << ", ";
    if (e.inline_digests.empty()) os << "{}";
    else os << "digests_" << i;
    os << "},\n";
  }
  os << "};\nconstexpr std::int32_t slots[] = {";
  for (std::size_t i = 0; i < slots.size(); ++i) os << (i % 16 == 0 ? "\n  " : " ") << slots[i] << ",";
  os << "\n};\nconstexpr std::string_view script_digests[] = {";
  for (const auto& d : script_digests) os << quoted(d) << "sv, ";
  os << "};\nconstexpr std::string_view icon = ";
  write_literal(os, icon);
  os << "sv;\n}  // namespace\n\nnamespace vornhale::shell {\nconst AssetTable& " << function << "() {\n"
     << "  static const vornhale::shell::AssetTable table{entries, slots, "
     << (script_digests.empty() ? "{}" : "script_digests")
     << ", {reinterpret_cast<const unsigned char*>(icon.data()), icon.size()}, 32};\n  return table;\n}\n}  // namespace vornhale::shell\n";

  const std::string tmp = out_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << os.str();
    if (!out) die("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), out_path.c_str()) != 0) die("cannot replace " + out_path);
  return 0;
}
