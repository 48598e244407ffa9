#pragma once
// Which addresses the main window's page may navigate to, and what a dropped selection means.

#include <string>
#include <string_view>
#include <vector>

namespace veltora::desktop {

// True for the program's own pages ("<origin>/..." with origin "http://127.0.0.1:<port>"), blobs made
// by them, and the empty page; everything else stays out of the window.
bool is_own_page(std::string_view uri, std::string_view origin);

// The local paths of a text/uri-list selection: file: addresses only, percent-decoded, comments and
// anything that is not a local absolute path left out.
std::vector<std::string> dropped_paths(std::string_view uri_list);

}  // namespace veltora::desktop
