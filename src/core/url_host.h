#pragma once
// The host of a URL, parsed after the WHATWG URL Standard (the parser browsers use), without a
// base URL. Only what decides the host is interpreted: scheme, authority, host and port.

#include <optional>
#include <string>
#include <string_view>

namespace veltora {

// nullopt when the text does not parse as an absolute URL; the empty text when the URL has no
// host (or an empty one); otherwise the host as the standard serialises it: for http, https, ws,
// wss, ftp and file the domain percent-decoded, mapped through IDNA to lower-case ASCII, IPv4 in
// dotted decimal and IPv6 compressed in brackets; other schemes keep the host as written
// (percent-encoded where needed).
std::optional<std::string> url_host(std::string_view input);

}  // namespace veltora
