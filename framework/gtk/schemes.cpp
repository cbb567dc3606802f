// The URI schemes of the web context: the UI's files, and the schemes the application handles.

#include "framework/gtk/backend.h"

#include <libsoup/soup.h>

#include <boost/asio/post.hpp>

#include "common/runtime.h"

namespace framework::gtk {

namespace {

// Answers `request` with the status, headers and body of `response`. The body is copied into
// `body`, so `response` need not outlive the call.
void finish(WebKitURISchemeRequest* request, const UriSchemeResponse& response) {
  GBytes* body = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // Header names are compared without regard to case, so "content-type" is caught here too. The
    // type goes through WebKit's own setter and is left out of the other headers.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    } else {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
  }
  // This call takes over `headers`, which is why only the answer, the stream and the bytes are let
  // go below.
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void fail_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_app(WebKitURISchemeRequest* request, gpointer) {
  const assets::AssetTable& table = *the_backend->options().assets;
  const assets::AssetEntry* entry = assets::resolve(table, webkit_uri_scheme_request_get_path(request));
  if (!entry) return fail_not_found(request);
  // When unpack gives no bytes, the request fails as one for an unknown path does. The lambda
  // holds a bare pointer, so whoever calls it later must keep `request` alive until then.
  const auto answer = [request, entry](std::optional<std::string> bytes) {
    if (!bytes) return fail_not_found(request);
    finish(request, {.headers = {{"Content-Type", entry->content_type}}, .body = std::move(*bytes)});
  };
  if (entry->unpacked_size < assets::kLargeAsset || !entry->compressed)
    return answer(assets::unpack(table, *entry));
  // A large file is unpacked off the main loop.
  g_object_ref(request);
  // serve_app returns before the pool is done: the reference just taken keeps the request until
  // the closure on the main loop has answered it. Only the unpacking leaves the main thread.
  boost::asio::post(common::blocking_pool(), [request, entry, answer, &table] {
    auto bytes = std::make_shared<std::optional<std::string>>(assets::unpack(table, *entry));
    the_backend->post_to_main([request, bytes, answer] {
      answer(std::move(*bytes));
      g_object_unref(request);
    });
  });
}

}  // namespace

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) { serve_app(request, data); }

void serve_handled(WebKitURISchemeRequest* request, gpointer) {
  UriSchemeRequest asked{.method = webkit_uri_scheme_request_get_http_method(request)
                                       ? webkit_uri_scheme_request_get_http_method(request)
                                       : "GET",
                         .uri = webkit_uri_scheme_request_get_uri(request)};
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) asked.headers.emplace_back(name, value);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buffer[8192];
    gssize got = 0;
    // Pieces of at most 8192 bytes are appended by their length, not as C strings, so a body with
    // NUL bytes in it is kept whole.
    while ((got = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
      asked.body.append(buffer, static_cast<std::size_t>(got));
    }
    // The body stream comes with a reference of its own to drop, unlike the headers, which stay
    // the request's.
    g_object_unref(body);
  }
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    asked.webview_origin = origin_of(webkit_web_view_get_uri(view));
  }
  // The application may answer after this function has returned, so the request is held until the
  // closure on the main loop has finished it.
  g_object_ref(request);
  the_backend->app().handle_uri_request(
      std::move(asked), UriSchemeResponder([request](UriSchemeResponse response) {
        // Shared, so that copying the closure does not copy the body.
        auto shared = std::make_shared<UriSchemeResponse>(std::move(response));
        the_backend->post_to_main([request, shared] {
          finish(request, *shared);
          g_object_unref(request);
        });
      }));
}

}  // namespace framework::gtk
