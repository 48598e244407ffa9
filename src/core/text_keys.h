#pragma once
// The shared comparison keys: of a text (its letters and digits, lower-cased) and of a URL (its
// host without leading "www.").

#include <optional>
#include <string>
#include <string_view>

namespace veltora {

// The characters that are Alphabetic or numeric (Nd, Nl, No), in order, with full Unicode
// lower-casing (final sigma included). "iPhone 15 Pro?" -> "iphone15pro".
std::string alnum_key(std::string_view text);

// The host of an absolute URL (trimmed of Unicode white space first), ASCII letters lower-cased,
// every leading "www." removed; nullopt when it does not parse, has no host or nothing is left.
std::optional<std::string> normalize_domain(std::string_view text);

// The text with A-Z turned into a-z; every other byte (non-ASCII text included) unchanged.
std::string ascii_lower(std::string_view text);

// The value of a hexadecimal digit (either case), -1 for any other character.
int hex_digit_value(char c);

// The host with every leading "www." removed.
std::string_view strip_leading_www(std::string_view host);

}  // namespace veltora
