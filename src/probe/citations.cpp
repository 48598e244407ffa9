/*
 * Pulls web addresses out of free text in one forward pass and offers small helpers for the list
 * that results. Each round finds a scheme, extends over a table of permitted bytes, strips closing
 * punctuation and resumes behind the bytes it consumed. Filtering image links and removing repeats
 * are left to separate calls.
 */
#include "probe/citations.h"

#include <algorithm>
#include <array>

namespace veltora::probe {
namespace {

constexpr size_t kShortestUrl = 11;

constexpr std::array<bool, 256> make_url_bytes() {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  // The cast matters because char may be signed, and a negative value would index outside the
  // table.
  for (char c : std::string_view(".-/_?#&=%~:[]@!$'()*+,;")) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 256> kUrlBytes = make_url_bytes();

bool trailing_punctuation(char c) {
  return c == ')' || c == ',' || c == '.' || c == ']' || c == '}' || c == '"' || c == '\'';
}

// Start of the earliest "http://" or "https://" at or after `from`, or npos.
size_t find_scheme(std::string_view text, size_t from) {
  while (true) {
    size_t at = text.find("http", from);
    if (at == std::string_view::npos) return at;
    std::string_view rest = text.substr(at + 4);
    if (rest.starts_with("://") || rest.starts_with("s://")) return at;
    from = at + 1;
  }
}

}  // namespace

std::vector<std::string> normalize_cited_url(std::string_view text) {
  std::vector<std::string> found;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = find_scheme(text, pos);
    if (start == std::string_view::npos) break;
    size_t end = start;
    while (end < text.size() && kUrlBytes[static_cast<unsigned char>(text[end])]) ++end;
    size_t kept = end;
    while (kept > start && trailing_punctuation(text[kept - 1])) --kept;
    if (kept - start >= kShortestUrl) found.emplace_back(text.substr(start, kept - start));
    pos = std::max(start + 8, end);
  }
  return found;
}

bool is_image_url(std::string_view url) {
  for (std::string_view mark : {".gif", ".png", ".jpg", ".jpeg", ".webp"}) {
    if (url.find(mark) != std::string_view::npos) return true;
  }
  return url.find(kImageCdnHost) != std::string_view::npos;
}

void sort_unique(std::vector<std::string>& urls) {
  // std::unique drops adjacent equals only, so the sort has to come first.
  std::sort(urls.begin(), urls.end());
  urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
}

}  // namespace veltora::probe
