#pragma once
// Absolute URLs parsed after the WHATWG URL Standard (the parser browsers use), without a base URL:
// the one URL parser of the program; and the one percent decoding of URL parts.
//
//   auto url = parse_url("HTTPS://Bücher.example:443/a/../b?q=1");
//   if (!url) show(url.error().message);   // "主机名无效" ...
//   url->host;    // "xn--bcher-kva.example"
//   url->href();  // "https://xn--bcher-kva.example/b?q=1"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora {

enum class UrlErrorKind { MissingScheme, MissingHost, InvalidHost, InvalidPort };

struct UrlError {
  UrlErrorKind kind;
  std::string message;  // short, for the user
};

struct ParsedUrl {
  std::string scheme;  // lower case, without ":"
  std::string username, password;  // percent-encoded; empty when absent
  // Serialised host (see url_host); absent for URLs without an authority.
  std::optional<std::string> host;
  std::optional<uint16_t> port;  // absent when none was given or it is the scheme's default
  std::string path;              // serialised: "/a/b" for hierarchical paths
  bool opaque_path = false;      // "mailto:x": the path is the rest of the text
  std::optional<std::string> query, fragment;  // percent-encoded, without "?" / "#"

  // The standard's serialisation.
  std::string href() const;
};

Expected<ParsedUrl, UrlError> parse_url(std::string_view input);

// nullopt when the text does not parse as an absolute URL; the empty text when the URL has no
// host (or an empty one); otherwise the host as the standard serialises it: for http, https, ws,
// wss, ftp and file the domain percent-decoded, mapped through IDNA to lower-case ASCII, IPv4 in
// dotted decimal and IPv6 compressed in brackets; other schemes keep the host as written
// (percent-encoded where needed).
std::optional<std::string> url_host(std::string_view input);

// "%XX" sequences decoded (a malformed one stays as written); with `plus_is_space`, as in a query,
// "+" is a space.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// The decoded value of the first parameter named `key` in a query (without "?"); empty when absent.
std::string query_value(std::string_view query, std::string_view key);

}  // namespace veltora
