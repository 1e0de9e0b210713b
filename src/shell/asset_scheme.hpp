#pragma once

#include "shell/shell_context.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace vornhale::shell {

// Serves the embedded table under the program's scheme: the plain bytes with
// their Content-Type inside the response headers, HTML pages with their
// policy, and 404 for any other address.
class AssetScheme {
 public:
  explicit AssetScheme(const ShellContext& context) : context_(context) {}
  void register_on(WebKitWebContext* web_context);

 private:
  const ShellContext& context_;
};

}  // namespace vornhale::shell
