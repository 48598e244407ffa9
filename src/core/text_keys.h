#pragma once
// The shared comparison keys: of a text (its letters and digits, lower-cased) and of a URL (its
// host without leading "www.").

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

// A string hash that also takes string views, so maps keyed by std::string are searched with a
// view without building a string: std::unordered_map<std::string, V, TextHash, std::equal_to<>>.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// An unordered map keyed by text that `find`s with a std::string_view.
template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// The domain of each URL a scan meets, worked out once per distinct URL by `read` (normalize_domain
// or a reader like it). A URL of the plain form "http://" or "https://", then only a-z, 0-9, "."
// and "-", then "/", "?", "#" or its end has a host that depends on that front part alone, so it is
// remembered by the front part: a few thousand sites instead of every page.
class DomainMemo {
 public:
  using Reader = std::optional<std::string> (*)(std::string_view url);
  explicit DomainMemo(Reader read) : read_(read) {}

  // Stays valid while the memo lives.
  const std::optional<std::string>& operator()(std::string_view url);

  // The front part by which a plain URL is remembered; nullopt for any other URL.
  static std::optional<std::string_view> plain_front(std::string_view url);

 private:
  TextMap<std::optional<std::string>> known_;
  Reader read_;
};

}  // namespace veltora
