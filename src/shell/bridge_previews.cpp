/*
 * Hands a report request to the preview handler and turns its answer into the HTTP response; the
 * callback holds the session, so it outlives the wait.
 */
#include <memory>
#include <string>

#include "commands/report_preview.h"
#include "shell/bridge_session.h"

namespace veltora::bridge {

void Session::handle_report(const Request& req, std::string_view path, std::shared_ptr<Response> res) {
  PreviewRequest preview;
  preview.path = std::string(path);
  preview.is_get = req.method() == http::verb::get;
  preview.is_head = req.method() == http::verb::head;
  handle_report_request(preview, [self = shared_from_this(), res, head = preview.is_head](reports::PreviewResponse a) {
    res->result(static_cast<http::status>(a.status));
    res->set(http::field::content_type, a.content_type);
    for (const auto& [name, value] : a.headers) res->set(name, value);  // a page's policy replaces the app's
    res->body() = std::move(a.body);
    // Sets the length from the full body, so it must precede the clearing for HEAD.
    res->prepare_payload();
    if (head) res->body().clear();
    self->send_from_anywhere(res);
  });
}

}  // namespace veltora::bridge
