#pragma once

#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "support/result.hpp"

namespace vornhale::shell {

// The open list of a page's <select>: the web view draws it with GTK in this
// process, filled with the options' texts alone, so the page's styles never
// reach it. CSS colours; an empty one is left to the desktop's theme.
struct OptionListLook {
  std::string background;
  std::string text;
  std::string selected_background;
  std::string selected_text;
  std::string border;
};

struct WindowConfig {
  std::string label;
  std::string page;  // the key below the scheme's root, "index.html"
  std::string title;
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // no maximum size
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool file_drop = true;   // drops reach the shell, which never loads them
  bool zoom_hotkeys = false;
  bool devtools = true;    // kept available for the open_devtools command
  OptionListLook option_list;
};

// The shell's own operations the page may use, for one window and only for
// pages served from the embedded table.
struct Grant {
  std::string window;
  bool local_pages_only = true;
  std::vector<std::string> operations;
};

// Everything the shell needs, fixed at build time.
struct ShellContext {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::string package_name;
  std::string scheme;  // the program's own URI scheme, served from `assets`
  std::string host;
  WindowConfig window;
  std::string policy;  // the configured policy; script-src is added per page
  Grant grant;
  std::vector<std::string> icon_files;  // the 32 x 32 one is in `assets->icon_rgba`
  const AssetTable* assets = nullptr;
};

// The program's context, from the embedded table. Touches no state and logs
// nothing.
ShellContext shell_context();

// `shell_context()` built on a thread of its own with an 8 MiB stack, which
// start-up waits for. Fails only when the thread cannot be created, with
// "unable to create thread with 8MiB stack: " and the system's reason.
Result<ShellContext> shell_context_on_large_stack();

}  // namespace vornhale::shell
