// The program's embedded page table against the files it was built from:
// every file of ui/ but the icon set, the chart library and the 258 flags,
// nothing else; the digests and the icon pixels follow from the bytes.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "shell/assets.hpp"
#include "shell/shell_context.hpp"

namespace vornhale::shell {
namespace {

namespace fs = std::filesystem;

// Reads a whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds a hash source as a content security policy writes it: the SHA-256 of the bytes,
// base64-encoded and wrapped as 'sha256-…' in single quotes. The 32 digest bytes encode to 44
// characters, so each result is 53 characters long.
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

// Two-letter codes separated by spaces; expected_files reads them one at a time and makes each
// into a /flags/<code>.svg key.
constexpr const char* flag_codes =
    "ac ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bl bm bn bo bq br bs bt bv bw by "
    "bz ca cc cd cf cg ch ci ck cl cm cn co cp cr cu cv cw cx cy cz de dg dj dk dm do dz ea ec ee eg eh er es et eu "
    "fi fj fk fm fo fr ga gb gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm hn hr ht hu ic id ie il im in "
    "io iq ir is it je jm jo jp ke kg kh ki km kn kp kr kw ky kz la lb lc li lk lr ls lt lu lv ly ma mc md me mf mg "
    "mh mk ml mm mn mo mp mq mr ms mt mu mv mw mx my mz na nc ne nf ng ni nl no np nr nu nz om pa pe pf pg ph pk pl "
    "pm pn pr ps pt pw py qa re ro rs ru rw sa sb sc sd se sg sh si sj sk sl sm sn so sr ss st sv sx sy sz ta tc td "
    "tf tg th tj tk tl tm tn to tr tt tv tw tz ua ug um un us uy uz va vc ve vg vi vn vu wf ws xk ye yt za zm zw";

// "de" -> "1f1e9-1f1ea.svg"
std::string fmt_flag(const std::string& code) {
  char buf[32];
  // Each lowercase letter becomes 0xe6 plus its distance from 'a', printed as two hex digits after
  // 1f1: 'd' is 3, giving e9, and 'e' is 4, giving ea. code must hold at least two lowercase
  // letters.
  std::snprintf(buf, sizeof buf, "1f1%02x-1f1%02x.svg", 0xe6 + (code[0] - 'a'), 0xe6 + (code[1] - 'a'));
  return buf;
}

// The expected table: key -> source file.
std::map<std::string, fs::path> expected_files() {
  // Every regular file under the ui folder, keyed by its relative path with a leading slash and
  // skipping the icons folder. Then come the chart library and one flag per code, both taken from
  // the node modules folder under file names that differ from their keys.
  std::map<std::string, fs::path> out;
  const fs::path ui = VH_UI_DIR;
  for (const auto& e : fs::recursive_directory_iterator(ui)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), ui).generic_string();
    // rfind from position 0 tests whether rel starts with icons/.
    if (rel.rfind("icons/", 0) == 0) continue;
    out["/" + rel] = e.path();
  }
  const fs::path npm = VH_NODE_MODULES;
  out["/lightweight-charts.js"] = npm / "lightweight-charts/dist/lightweight-charts.standalone.production.js";
  std::istringstream codes(flag_codes);
  for (std::string code; codes >> code;) {
    const std::string file = fmt_flag(code);
    out["/flags/" + code + ".svg"] = npm / "@twemoji/svg" / file;
  }
  return out;
}


// Keys must be unique and must match the expected set exactly. Every entry must decompress to its
// source file's bytes, and the stored sizes together must come to less than half of the plain
// sizes.
TEST(ShellAssets, TableHoldsExactlyThePageFilesAndRoundTrips) {
  const auto& table = page_assets();
  const auto expected = expected_files();
  std::set<std::string> keys;
  for (const auto& a : table.entries) keys.insert(std::string(a.key));
  EXPECT_EQ(keys.size(), table.entries.size()) << "a key stands twice";
  std::set<std::string> want;
  for (const auto& [k, _] : expected) want.insert(k);
  EXPECT_EQ(keys, want);
  std::size_t flags = 0, stored = 0, plain = 0;
  for (const auto& [key, path] : expected) {
    SCOPED_TRACE(key);
    const Asset* a = table.find(key);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->key, key);
    auto bytes = decompress(*a);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(*bytes == read_file(path)) << "bytes differ from " << path;
    flags += key.rfind("/flags/", 0) == 0;
    stored += a->stored.size();
    plain += bytes->size();
  }
  EXPECT_EQ(flags, 258u);
  EXPECT_LT(stored, plain / 2) << "entries are not compressed";
}

// Lookup is exact and case-sensitive. A key without its leading slash is not found, a folder or a
// bare name does not resolve, a flag is found only under its code name, and the icons folder is
// not served. Text kinds carry a utf-8 charset; svg carries none.
TEST(ShellAssets, TypesAndExactKeyLookup) {
  const auto& table = page_assets();
  struct Case {
    const char* key;
    const char* mime;  // nullptr: not in the table
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/styles.css", "text/css; charset=utf-8"},
      {"/main.js", "text/javascript; charset=utf-8"},
      {"/lightweight-charts.js", "text/javascript; charset=utf-8"},
      {"/page/table.js", "text/javascript; charset=utf-8"},
      {"/page/state.js", "text/javascript; charset=utf-8"},
      {"page/table.js", nullptr},
      {"/page/", nullptr},
      {"/table.js", nullptr},
      {"/flags/de.svg", "image/svg+xml"},
      {"/flags/xk.svg", "image/svg+xml"},
      {"/flags/DE.svg", nullptr},
      {"/flags/zz.svg", nullptr},
      {"/flags/1f1e9-1f1ea.svg", nullptr},
      {"flags/de.svg", nullptr},
      {"/index.htm", nullptr},
      {"/icons/32x32.png", nullptr},
      {"", nullptr},
      {"/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Asset* a = table.find(c.key);
    if (!c.mime) {
      EXPECT_EQ(a, nullptr);
    } else {
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->mime, c.mime);
    }
  }
}

TEST(ShellAssets, DigestsFollowFromTheBytes) {
  const auto& table = page_assets();
  // The page script, then the chart library: the two scripts at the top of
  // the page folder. The page's modules below it load under 'self' and add
  // no digest, however many there are.
  ASSERT_EQ(table.script_digests.size(), 2u);
  EXPECT_EQ(table.script_digests[0], digest(*decompress(*table.find("/main.js"))));
  EXPECT_EQ(table.script_digests[1], digest(*decompress(*table.find("/lightweight-charts.js"))));
  for (auto d : table.script_digests) EXPECT_EQ(d.size(), 53u);
  std::size_t modules = 0;
  for (const auto& a : table.entries) {
    // A .js key with a second slash after the first lies in a subfolder, for example
    // /page/table.js.
    const bool script = a.key.size() > 3 && a.key.substr(a.key.size() - 3) == ".js";
    if (script && a.key.find('/', 1) != std::string_view::npos) {
      SCOPED_TRACE(a.key);
      ++modules;
      const std::string d = digest(*decompress(a));
      for (auto listed : table.script_digests) EXPECT_NE(listed, d);
    }
  }
  EXPECT_GT(modules, 0u) << "the page's modules are missing from the table";

  // The page's inline scripts, found independently: the text between each
  // <script> without src and its end tag.
  const Asset* index = table.find("/index.html");
  ASSERT_NE(index, nullptr);
  const std::string html = *decompress(*index);
  std::vector<std::string> inline_digests;
  // Each search starts again one past the last match. Since <script> is 8 characters long, start
  // is the first byte of the script body.
  for (std::size_t pos = html.find("<script>"); pos != std::string::npos; pos = html.find("<script>", pos + 1)) {
    const std::size_t start = pos + 8, end = html.find("</script>", start);
    inline_digests.push_back(digest(html.substr(start, end - start)));
  }
  ASSERT_EQ(index->digests.size(), inline_digests.size());
  for (std::size_t i = 0; i < inline_digests.size(); ++i) EXPECT_EQ(index->digests[i], inline_digests[i]);

  // The expected policy is the context's base policy with script-src extended first by the listed
  // script digests and then by the page's inline digests, closed with a semicolon.
  std::string policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self'";
  for (auto d : table.script_digests) policy += " " + std::string(d);
  for (auto d : index->digests) policy += " " + std::string(d);
  EXPECT_EQ(page_policy(shell_context().policy, table, *index), policy + ";");
}

// icon_rgba is the 32 by 32 icon at 4 bytes per pixel, 4096 bytes in all. Rows are compared 128
// bytes at a time, stepping through the pixbuf by its row stride, since a pixbuf row can be longer
// than its pixels.
TEST(ShellAssets, WindowIconIsTheDecodedSmallIcon) {
  const auto& table = page_assets();
  ASSERT_EQ(table.icon_rgba.size(), 4096u);
  GError* err = nullptr;
  GdkPixbuf* pix = gdk_pixbuf_new_from_file((std::string(VH_UI_DIR) + "/icons/32x32.png").c_str(), &err);
  ASSERT_NE(pix, nullptr) << (err ? err->message : "");
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pix));
  const guchar* px = gdk_pixbuf_read_pixels(pix);
  const int stride = gdk_pixbuf_get_rowstride(pix);
  for (int y = 0; y < 32; ++y)
    EXPECT_EQ(std::memcmp(px + y * stride, table.icon_rgba.data() + y * 128, 128), 0) << "row " << y;
  g_object_unref(pix);
  for (const char* f : {"icons/32x32.png", "icons/128x128.png", "icons/256x256.png", "icons/icon.ico"})
    EXPECT_TRUE(fs::exists(fs::path(VH_UI_DIR) / f)) << f;
  EXPECT_EQ(shell_context().icon_files,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/256x256.png", "icons/icon.ico"}));
}

TEST(ShellAssets, ContextIsTheProgramsConfiguration) {
  // Builds the context as a Result. Its assets pointer must be the same table that page_assets
  // returns, not a copy of it.
  auto built = shell_context_on_large_stack();
  ASSERT_TRUE(built) << built.error();
  const auto& c = *built;
  EXPECT_EQ(c.product_name, "vornhale Monitor");
  EXPECT_EQ(c.identifier, "com.vornhale.lunevar");
  EXPECT_EQ(c.version, "0.9.0");
  EXPECT_EQ(c.package_name, "lunevar-gui");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.page, "index.html");
  EXPECT_EQ(c.window.title, "vornhale Monitor");
  EXPECT_EQ(std::make_pair(c.window.width, c.window.height), std::make_pair(1200, 800));
  EXPECT_EQ(std::make_pair(c.window.min_width, c.window.min_height), std::make_pair(900, 400));
  EXPECT_EQ(c.policy, "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:;");
  EXPECT_EQ(c.grant.window, "main");
  EXPECT_EQ(c.assets, &page_assets());
}

}  // namespace
}  // namespace vornhale::shell
