/*
 * Answers requests on the application's scheme from the embedded asset table. serve checks that
 * the address is app content, looks up the path, decompresses the asset and hands the bytes to
 * WebKit with the content type of the asset's path. Every failure finishes the request with a
 * not-found error carrying a message. register_app_scheme installs serve on a web context and
 * marks the scheme secure and CORS-enabled.
 */
#include "shell/gtk/scheme.h"

#include <string>

#include "shell/assets.h"
#include "shell/gtk/windows.h"

namespace bramblebox::shell::gtk {
namespace {

void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Addresses not under the app origin, such as another host on this scheme, are refused before
  // any lookup.
  if (!uri || !is_app_content(uri) || !path) {
    fail_request(request, std::string("Not served: ") + (uri ? uri : ""));
    return;
  }
  const Asset* asset = find_asset(path);
  if (!asset) {
    fail_request(request, std::string("Not found: ") + path);
    return;
  }
  auto bytes = decompress_asset(*asset);
  if (!bytes) {
    fail_request(request, bytes.error());
    return;
  }
  // The string moves to the heap so the GBytes can point at it directly. Its free function deletes
  // it once the last reference goes, so body can be unreffed right after finishing.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  const std::string type(content_type_for(asset->path));
  finish_scheme_request(request, body, type.c_str());
  g_bytes_unref(body);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace bramblebox::shell::gtk
