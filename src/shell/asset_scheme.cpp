#include "shell/asset_scheme.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

namespace vornhale::shell {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body, std::string_view mime,
            const std::string* policy) {
  // The body moves to the heap so the GBytes points at it without a copy; the free function
  // deletes the string once the last reference to the bytes drops.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  const std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Once headers are set WebKit takes the type from them, so it goes in too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // transfer full
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const ShellContext*>(data);
  const std::string root = context.scheme + "://" + context.host + "/";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = nullptr;
  if (uri && path && std::string_view(uri).substr(0, root.size()) == root) asset = context.assets->find(path);
  if (!asset) {
    finish(request, 404, "Not Found", "not found", "text/plain; charset=utf-8", nullptr);
    return;
  }
  auto plain = decompress(*asset);
  if (!plain) {
    finish(request, 500, "Internal Server Error", plain.error(), "text/plain; charset=utf-8", nullptr);
    return;
  }
  // Only the first nine characters are compared, so a type such as "text/html; charset=utf-8"
  // still gets the page policy.
  if (asset->mime.substr(0, 9) == "text/html") {
    const std::string policy = page_policy(context.policy, *context.assets, *asset);
    finish(request, 200, "OK", std::move(*plain), asset->mime, &policy);
  } else {
    finish(request, 200, "OK", std::move(*plain), asset->mime, nullptr);
  }
}

}  // namespace

void AssetScheme::register_on(WebKitWebContext* web_context) {
  // The context goes in as user data by address with no destroy notify, so it must outlive the
  // scheme's use by the web context.
  webkit_web_context_register_uri_scheme(web_context, context_.scheme.c_str(), serve,
                                         const_cast<ShellContext*>(&context_), nullptr);
}

}  // namespace vornhale::shell
