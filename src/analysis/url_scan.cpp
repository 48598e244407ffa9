/*
 * Collects http and https links in order of appearance, repeats included, by extending each from
 * its scheme over permitted ASCII characters and trimming closing punctuation. Bytes outside ASCII
 * end a link, so Chinese text may follow it directly.
 */
#include "analysis/url_scan.h"

#include <algorithm>

namespace veltora::analysis::text {

std::vector<std::string> cited_urls(std::string_view text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  auto allowed = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(".-/_?#&=%~:[]@!$'()*+,;").find(static_cast<char>(c)) != std::string_view::npos;
  };
  while (from < text.size()) {
    auto a = text.find("http://", from), b = text.find("https://", from);
    // npos is the largest value, so the minimum picks whichever scheme was found.
    auto start = std::min(a, b);
    if (start == std::string_view::npos) break;
    auto end = start;
    while (end < text.size() && allowed(static_cast<unsigned char>(text[end]))) ++end;
    auto cand = text.substr(start, end - start);
    while (!cand.empty() && std::string_view("\"'),.]}").find(cand.back()) != std::string_view::npos) cand.remove_suffix(1);
    if (cand.size() > 10) out.emplace_back(cand);
    from = std::max(start + 8, end);
  }
  return out;
}

}  // namespace veltora::analysis::text
