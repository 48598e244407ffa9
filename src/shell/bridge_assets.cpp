/*
 * Serves the page's files from the assets embedded in the program. They are held
 * Brotli-compressed: a client that accepts "br" gets the bytes as they are, others a decompressed
 * copy. Paths that look like page routes fall back to the index page.
 */
#include <cstdlib>
#include <string>

#include "process/assets.h"
#include "shell/bridge_session.h"

namespace veltora::bridge {

namespace {

// The first "br" item decides: "gzip, br;q=0.5" accepts, "br;q=0" refuses. A "*" is not matched
// and leads to the decompressed copy.
bool accepts_brotli(std::string_view header) {
  std::string_view rest = header;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    auto semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    while (!coding.empty() && coding.front() == ' ') coding.remove_prefix(1);
    while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
    if (coding != "br") continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = item.substr(semi + 1);
    auto q = params.find("q=");
    if (q == std::string_view::npos) return true;
    // strtod yields 0 for text that is no number, which counts as a refusal.
    return std::strtod(std::string(params.substr(q + 2)).c_str(), nullptr) > 0.0;
  }
  return false;
}

bool is_navigation_path(std::string_view path) {
  auto slash = path.rfind('/');
  // Only the last segment counts: "/v1.2/page" is a route, "/page/app.js" a file.
  return path.find('.', slash == std::string_view::npos ? 0 : slash) == std::string_view::npos;
}

}  // namespace

void Session::handle_asset(const Request& req, std::string path, Response& res) {
  if (path == "/") path = "/index.html";
  const EmbeddedAsset* asset = find_asset(path);
  // The path is reassigned too, so the cache rule and content type below are those of the index
  // page. A missing file with a dot in its name gets the 404 instead of HTML.
  if (asset == nullptr && is_navigation_path(path)) asset = find_asset(path = "/index.html");
  if (asset == nullptr) {
    res.result(http::status::not_found);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "Not Found";
    return;
  }
  res.result(http::status::ok);
  res.set(http::field::cache_control,
          path.starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-cache");
  // One path has two encodings, so caches must keep them apart by this request header.
  res.set(http::field::vary, "Accept-Encoding");
  res.set(http::field::content_type, content_type_for(path));
  if (accepts_brotli(req[http::field::accept_encoding])) {
    res.set(http::field::content_encoding, "br");
    res.body().assign(reinterpret_cast<const char*>(asset->data), asset->size);
  } else {
    res.body() = decompress_asset(*asset);
  }
  res.prepare_payload();
  if (req.method() == http::verb::head) res.body().clear();  // the length stays that of the page
}

}  // namespace veltora::bridge
