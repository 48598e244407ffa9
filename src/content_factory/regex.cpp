#include "content_factory/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <mutex>

namespace veltora::content_factory {

namespace {

constexpr uint32_t kMatchLimit = 1'000'000;
// From this size on a subject is matched by machine code compiled for the pattern (once, at the first
// such subject): compiling costs more than it saves on a page, and saves most of the time on an
// article of megabytes. Whatever the compiled code cannot finish is matched again by the interpreter.
constexpr std::size_t kCompiledSubjectBytes = 256 * 1024;
constexpr uint32_t kDepthLimit = 10'000;
constexpr uint32_t kHeapLimitKib = 64 * 1024;

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::size_t code_point_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string rewrite_code_point_escapes(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  std::size_t i = 0;
  while (i < p.size()) {
    if (p[i] != '\\' || i + 1 >= p.size()) {
      out += p[i++];
      continue;
    }
    const char next = p[i + 1];
    if (next == 'Q') {  // quoted run: copied unchanged up to and including \E
      const std::size_t end = p.find("\\E", i + 2);
      const std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
      out.append(p.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (next == 'u') {
      if (i + 2 < p.size() && p[i + 2] == '{') {
        std::size_t j = i + 3;
        while (j < p.size() && is_hex(p[j])) ++j;
        if (j > i + 3 && j < p.size() && p[j] == '}') {
          out += "\\x{";
          out.append(p.substr(i + 3, j - (i + 3)));
          out += '}';
          i = j + 1;
          continue;
        }
      } else if (i + 5 < p.size() && is_hex(p[i + 2]) && is_hex(p[i + 3]) && is_hex(p[i + 4]) &&
                 is_hex(p[i + 5])) {
        out += "\\x{";
        out.append(p.substr(i + 2, 4));
        out += '}';
        i += 6;
        continue;
      }
    }
    if (next == 'c' && i + 2 < p.size()) {  // \cX: X is taken literally, even a backslash
      out.append(p.substr(i, 3));
      i += 3;
      continue;
    }
    out.append(p.substr(i, 2));  // any other escape, an escaped backslash included
    i += 2;
  }
  return out;
}

struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  std::once_flag compile_once;  // find_all is const and may be called from several threads
  bool compiled = false;
  ~Impl() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Expected<Regex, std::string> Regex::compile(std::string_view pattern) {
  const std::string rewritten = rewrite_code_point_escapes(pattern);
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  if (cctx == nullptr) throw std::bad_alloc();
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rewritten.data()), rewritten.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &code, &offset, cctx);
  pcre2_compile_context_free(cctx);
  if (compiled == nullptr) return unexpected(error_text(code));
  auto impl = std::make_unique<Impl>();
  impl->code = compiled;
  impl->context = pcre2_match_context_create(nullptr);
  if (impl->context == nullptr) throw std::bad_alloc();
  pcre2_set_match_limit(impl->context, kMatchLimit);
  pcre2_set_depth_limit(impl->context, kDepthLimit);
  pcre2_set_heap_limit(impl->context, kHeapLimitKib);
  return Regex(std::move(impl));
}

Expected<std::vector<RegexMatch>, std::string> Regex::find_all(std::string_view text, bool known_valid) const {
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
      pcre2_match_data_create_from_pattern(impl_->code, nullptr), pcre2_match_data_free);
  if (!data) throw std::bad_alloc();
  bool use_compiled = false;
  if (text.size() >= kCompiledSubjectBytes) {
    std::call_once(impl_->compile_once,
                   [&] { impl_->compiled = pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE) == 0; });
    use_compiled = impl_->compiled;
  }
  std::vector<RegexMatch> out;
  std::size_t start = 0;
  uint32_t options = (known_valid ? PCRE2_NO_UTF_CHECK : 0) | (use_compiled ? 0 : PCRE2_NO_JIT);
  while (start <= text.size()) {
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    int rc = pcre2_match(impl_->code, subject, text.size(), start, options, data.get(), impl_->context);
    // The compiled code counts its limit its own way and has a stack of its own: a match it gives
    // up is decided by the interpreter, so its limits and error texts hold as they are.
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH && use_compiled) {
      rc = pcre2_match(impl_->code, subject, text.size(), start, options | PCRE2_NO_JIT, data.get(), impl_->context);
    }
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return unexpected(error_text(rc));
    options |= PCRE2_NO_UTF_CHECK;  // checked once by the first call
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const RegexMatch m{ovector[0], ovector[1]};
    out.push_back(m);
    if (m.end > m.begin) {
      start = m.end;
    } else if (m.end >= text.size()) {
      break;
    } else {
      start = m.end + code_point_length(static_cast<unsigned char>(text[m.end]));
    }
  }
  return out;
}

Expected<bool, std::string> Regex::search(std::string_view text) const {
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
      pcre2_match_data_create_from_pattern(impl_->code, nullptr), pcre2_match_data_free);
  if (!data) throw std::bad_alloc();
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_NO_JIT,
                             data.get(), impl_->context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) return unexpected(error_text(rc));
  return true;
}

}  // namespace veltora::content_factory
