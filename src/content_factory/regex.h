#pragma once
// Rule patterns on PCRE2: UTF and Unicode classes (\s, \d, \w), `$` at the very end only, LF as the
// newline, interpretive matching under a match limit of 1,000,000 plus depth and heap limits, so a
// hostile pattern fails instead of running away (a subject of 256 KB or more is matched by compiled
// code first; a match it gives up is decided by the interpreter under those limits). Code-point escapes `\u{H…}` and `\uHHHH` are
// rewritten to PCRE2's `\x{…}`; everything else is compiled as written. Errors are PCRE2's own text.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace veltora::content_factory {

struct RegexMatch {
  std::size_t begin = 0;  // byte offsets into the subject
  std::size_t end = 0;
  bool operator==(const RegexMatch&) const = default;
};

class Regex {
 public:
  static Expected<Regex, std::string> compile(std::string_view pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // Every non-overlapping match from left to right; after an empty match the search goes on one code
  // point further. The subject must be valid UTF-8; `known_valid` says the caller has checked that
  // already, so a text scanned by many patterns is checked once, not once per pattern.
  Expected<std::vector<RegexMatch>, std::string> find_all(std::string_view text, bool known_valid = false) const;
  // Whether the pattern matches anywhere.
  Expected<bool, std::string> search(std::string_view text) const;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// `\u{4e00}` and `\u4e00` -> `\x{4e00}`, outside and inside classes; other escapes (`\\u`, `\Q…\E`)
// are left alone.
std::string rewrite_code_point_escapes(std::string_view pattern);

}  // namespace veltora::content_factory
