/*
 * Decides by exact origin comparison whether an address counts as one of the program's own pages,
 * and turns a dropped URI list into absolute local paths.
 */
#include "desktop/navigation.h"

#include <glib.h>

namespace veltora::desktop {

bool is_own_page(std::string_view uri, std::string_view origin) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  if (uri.starts_with("blob:")) uri.remove_prefix(5);
  if (!uri.starts_with(origin)) return false;
  const std::string_view rest = uri.substr(origin.size());
  // The origin must end exactly here: "http://127.0.0.1:80" must not admit "http://127.0.0.1:8080".
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::vector<std::string> dropped_paths(std::string_view uri_list) {
  std::vector<std::string> paths;
  gchar** uris = g_uri_list_extract_uris(std::string(uri_list).c_str());
  for (gchar** u = uris; u && *u; ++u) {
    // Null for anything but a valid file: address; g_free below accepts null.
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path && g_path_is_absolute(path)) paths.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace veltora::desktop
