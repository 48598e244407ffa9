#pragma once
// Cited URLs: pulling them out of answer texts and telling image links apart.

#include <string>
#include <string_view>
#include <vector>

namespace veltora::probe {

// Image CDN host whose links are never kept as cited sources.
inline constexpr std::string_view kImageCdnHost = "byteimg.com";

// Every "http://" or "https://" URL in the text, in order of appearance, duplicates included.
// A URL runs over ASCII letters, digits and ".-/_?#&=%~:[]@!$'()*+,;" (so it ends at a space, a
// quote, a backslash or any non-ASCII byte such as full-width punctuation), loses trailing
// ")", ",", ".", "]", "}", '"' and "'", and is kept when at least 11 bytes long.
std::vector<std::string> normalize_cited_url(std::string_view text);

// True when the URL names an image: it contains ".gif", ".png", ".jpg", ".jpeg" or ".webp"
// (anywhere, case-sensitive) or the image CDN host.
bool is_image_url(std::string_view url);

// Sorts ascending by bytes and removes duplicates.
void sort_unique(std::vector<std::string>& urls);

}  // namespace veltora::probe
