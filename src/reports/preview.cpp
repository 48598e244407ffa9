/*
 * Serves saved report pages to a preview and shapes the answers of a PDF save. A capability is
 * minted for a report name, and route_preview_path later turns a request path into a page, a save
 * or nothing by looking that capability up in the process-wide list. For a page,
 * report_page_response reads the file and appends the print bar, whose script calls the save
 * address and reads the JSON built by the three answer functions. The page policy is made of
 * hashes over the same constants the bar is built from, so the two must change together. One mutex
 * guards the list of capabilities.
 */
#include "reports/preview.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/base64.h"
#include "core/json_util.h"
#include "core/process_singleton.h"
#include "core/unicode.h"
#include "core/uuid.h"

namespace veltora::reports {

namespace {

// Can't collide with a page address: an encoded report name begins with "cmVwb3J0L", the Base64 of
// "report-". The same text stands in the bar's script and must match it.
constexpr std::string_view kSaveSegment = "__save_pdf__";
// Length of a capability in hex digits; mint passes half of it, 16 random bytes for 32 digits.
constexpr std::size_t kCapDigits = 32;
// Reports embed their font; nothing the program writes comes near this.
constexpr off_t kMaxReportBytes = 256 * 1024 * 1024;

// The font names are in single quotes because the style is placed inside a double-quoted
// attribute.
constexpr std::string_view kButtonStyle =
    "padding:8px 16px;background:{bg};color:#fff;border:none;border-radius:8px;font:600 14px 'VLTR-Report',"
    "'Microsoft YaHei UI',sans-serif;cursor:pointer;box-shadow:0 2px 8px rgba(0,0,0,.2)";
// Shared by the button's onclick attribute and the policy hash: the browser runs the handler only
// while both hold the same text.
constexpr std::string_view kPrintOnclick = "window.print()";

// The bar's one script. It asks for "__save_pdf__" relative to the page, so the request carries the
// page's capability in its path. In a browser tab opened by the page, which shares the page's session
// storage and so its token, the saved PDF is then fetched through the bridge's `/files` and downloaded.
constexpr std::string_view kBarScript =
    "(function(){var t=document.getElementById('cv-toast'),h=null;"
    "function toast(m,ok){t.textContent=m;t.style.background=ok?'#16a34a':'#dc2626';t.style.opacity='1';"
    "if(h)clearTimeout(h);h=setTimeout(function(){t.style.opacity='0';},5000);}"
    "function offer(p){var k=null;try{k=window.sessionStorage.getItem('veltora-token');}catch(e){}if(!k)return;"
    "fetch('/files?path='+encodeURIComponent(p),{headers:{'X-Veltora-Token':k}})"
    ".then(function(r){if(!r.ok)throw new Error('HTTP '+r.status);return r.blob();})"
    ".then(function(x){var u=URL.createObjectURL(x),a=document.createElement('a');a.href=u;"
    "a.download=p.split('/').pop();document.body.appendChild(a);a.click();a.remove();"
    "setTimeout(function(){URL.revokeObjectURL(u);},60000);})"
    ".catch(function(e){toast('下载失败：'+((e&&e.message)||String(e)),false);});}"
    "var b=document.getElementById('cv-btn-pdf');"
    "b.addEventListener('click',function(){if(b.disabled)return;b.disabled=true;var old=b.textContent;"
    "b.textContent='正在保存…';"
    "fetch('__save_pdf__').then(function(r){return r.json();}).then(function(d){"
    "if(d&&d.ok){toast('PDF 已保存：'+d.path,true);offer(d.path);}"
    "else if(d&&d.cancelled){}"
    "else{toast('保存失败：'+((d&&d.error)||'未知错误'),false);}"
    "}).catch(function(e){toast('保存失败：'+((e&&e.message)||String(e)),false);})"
    ".then(function(){b.textContent=old;b.disabled=false;});});})();";

// The style must contain "{bg}": without it find gives npos and replace throws std::out_of_range.
// The 4 is the length of that placeholder.
std::string button_style(std::string_view bg) {
  std::string style(kButtonStyle);
  style.replace(style.find("{bg}"), 4, bg);
  return style;
}

// Gives a policy source such as 'sha256-…' with its single quotes. The hash covers the exact
// bytes, so a single added blank in the script would stop it from running.
std::string csp_hash(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return "'sha256-" + base64_encode(std::span<const uint8_t>(digest, sizeof digest)) + "'";
}

// The status is 200 for failed and cancelled saves too; the bar's script tells the outcomes apart
// by the fields of the body.
PreviewResponse json_answer(const nlohmann::json& doc) {
  PreviewResponse res;
  res.status = 200;
  res.content_type = "application/json; charset=utf-8";
  res.body = dump_compact(doc);
  res.headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  return res;
}

// The whole file when it is a regular file of a sane size; nullopt otherwise.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a symbolic link as the last path component. O_NONBLOCK keeps the open of a
  // FIFO without a writer from hanging; the S_ISREG test then rejects it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  // The check runs on the open descriptor, so the file measured is the file read even if the name
  // is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxReportBytes) {
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    bool failed = false;
    // A read may return fewer bytes than asked, hence the loop. A file that shrank ends it early
    // and the string is cut to what came; bytes added after fstat are not read.
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (!failed) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

}  // namespace

bool is_report_name(std::string_view name) {
  if (!name.starts_with("report-") || !name.ends_with(".html")) return false;
  if (name.find("..") != std::string_view::npos) return false;
  // NUL is below 0x20 and refused too; it would otherwise end the path early when the file is
  // opened.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  // C1 controls (U+0080 to U+009F) are "\xC2\x80" to "\xC2\x9F" in UTF-8.
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    // The casts matter where char is signed, since 0xC2 would compare as a negative number. "é"
    // (C3 A9) and U+00A0 (C2 A0) pass.
    if (static_cast<unsigned char>(name[i]) == 0xC2 && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      return false;
    }
  }
  return true;
}

std::string encode_report_name(std::string_view name) {
  // The standard alphabet comes first, then padding is dropped and "+" and "/" are swapped for "-"
  // and "_", so the result has no slash and fits in one path segment.
  std::string text = base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

std::optional<std::string> decode_report_name(std::string_view name64) {
  std::string standard;
  standard.reserve(name64.size() + 2);
  for (char c : name64) {
    // Only the URL-safe alphabet: the standard symbols and padding are refused here.
    if (c == '+' || c == '/' || c == '=') return std::nullopt;
    standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
  }
  // One leftover symbol carries 6 bits, less than a byte, so no input encodes to such a length. A
  // remainder of 2 gets "==" below, and 3 gets "=".
  if (standard.size() % 4 == 1) return std::nullopt;
  while (standard.size() % 4 != 0) standard.push_back('=');
  try {
    // The standard decoder refuses foreign bytes and non-zero spare bits.
    const std::vector<uint8_t> bytes = base64_decode(standard);
    std::string name(bytes.begin(), bytes.end());
    if (!is_valid_utf8(name)) return std::nullopt;
    return name;
  } catch (const Base64Error&) {
    return std::nullopt;
  }
}

std::string PreviewCapabilities::mint(const std::string& name) {
  // Drawn before the lock is taken: a failing random source throws with the list unchanged. The
  // value is simply dropped when the report already has a capability.
  std::string fresh = random_hex(kCapDigits / 2);
  std::lock_guard lock(mutex_);
  const auto held = std::find_if(live_.begin(), live_.end(), [&](const auto& entry) { return entry.second == name; });
  if (held != live_.end()) {
    // With A, B, C live and B asked for again, the order becomes A, C, B, so A is still the next
    // to go.
    std::rotate(held, held + 1, live_.end());  // the newest again
    return live_.back().first;
  }
  live_.emplace_back(std::move(fresh), name);
  // One entry is added per call, so removing the front once restores the limit: the 257th report
  // pushes out the oldest.
  if (live_.size() > kMaxLive) live_.erase(live_.begin());
  return live_.back().first;
}

// Returns a copy of the name taken under the lock, so the result stays valid if the entry is
// dropped right afterwards.
std::optional<std::string> PreviewCapabilities::lookup(std::string_view cap) const {
  std::lock_guard lock(mutex_);
  std::optional<std::string> found;
  // Every entry is compared, so the time does not tell how far a guess got.
  for (const auto& [live, name] : live_) {
    if (same_secret(cap, live)) found = name;
  }
  return found;
}

// Addresses handed out earlier stop resolving at once, and the next mint for the same report gives
// a different capability.
void PreviewCapabilities::forget_all() {
  std::lock_guard lock(mutex_);
  live_.clear();
}

PreviewCapabilities& preview_capabilities() { return process_singleton<PreviewCapabilities>(); }

// Checks in order: the capability, then the method, then the name. Each failure gives the same
// NotFound, so the caller can't tell an unknown capability from a wrong name.
PreviewRoute route_preview_path(std::string_view path, bool is_get, bool is_head) {
  // Without a "?" find gives npos and substr keeps the whole path.
  path = path.substr(0, path.find('?'));
  while (path.starts_with('/')) path.remove_prefix(1);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view cap = path.substr(0, slash);
  // Everything after the first slash. A further slash in it is refused by decode_report_name, so
  // deeper paths are NotFound.
  const std::string_view rest = path.substr(slash + 1);
  std::optional<std::string> live = preview_capabilities().lookup(cap);
  if (!live) return {};
  if (rest == kSaveSegment) {
    if (!is_get) return {};
    // The save address carries no name, so the report comes from the capability alone.
    return {PreviewRouteKind::SavePdf, std::move(*live)};
  }
  if (!is_get && !is_head) return {};
  std::optional<std::string> name = decode_report_name(rest);
  // The decoded name has to be well formed and equal to the one the capability was minted for; a
  // capability for one report does not open another.
  if (!name || !is_report_name(*name) || *name != *live) return {};
  return {PreviewRouteKind::Page, std::move(*name)};
}

// The buttons' icons are drawn, not written: the report font has no emoji, and a machine without an
// emoji font would show boxes.
constexpr std::string_view kPrinterIcon =
    "<svg width=\"14\" height=\"14\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\" style=\"vertical-align:-2px;margin-right:6px\">"
    "<path d=\"M6 9V2h12v7\"/><path d=\"M6 18H4a2 2 0 0 1-2-2v-5a2 2 0 0 1 2-2h16a2 2 0 0 1 2 2v5a2 2 0 0 1-2 2h-2\"/>"
    "<rect x=\"6\" y=\"14\" width=\"12\" height=\"8\"/></svg>";
constexpr std::string_view kFileIcon =
    "<svg width=\"14\" height=\"14\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\" style=\"vertical-align:-2px;margin-right:6px\">"
    "<path d=\"M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z\"/><path d=\"M14 2v6h6\"/></svg>";

// Built once on first use, which C++ makes thread-safe for a local static. The script constant
// goes between its tags with nothing around it, because the policy hash covers the element's whole
// text.
const std::string& print_bar_block() {
  static const std::string block =
      "<div class=\"cv-print-bar\" style=\"position:fixed;top:12px;right:12px;z-index:99999;display:flex;gap:8px\">"
      "<button id=\"cv-btn-print\" onclick=\"" + std::string(kPrintOnclick) + "\" style=\"" + button_style("#0e6bd8") +
      "\">" + std::string(kPrinterIcon) + "打印</button><button id=\"cv-btn-pdf\" style=\"" +
      button_style("#16a34a") + "\">" + std::string(kFileIcon) + "另存为 PDF</button></div>"
      "<div id=\"cv-toast\" style=\"position:fixed;bottom:24px;right:24px;z-index:100000;max-width:70vw;"
      "padding:10px 16px;border-radius:8px;color:#fff;font:500 13px 'VLTR-Report','Microsoft YaHei UI',sans-serif;"
      "opacity:0;transition:opacity .3s;pointer-events:none;box-shadow:0 4px 12px rgba(0,0,0,.25)\"></div>"
      "<style>@media print{.cv-print-bar,#cv-toast{display:none!important}}</style>"
      "<script>" + std::string(kBarScript) + "</script>";
  return block;
}

// 'unsafe-hashes' is what lets a hash also approve the onclick attribute, not just the script
// element. connect-src 'self' is needed for the script's two fetch calls, and font-src data: for
// embedded fonts.
const std::string& report_page_policy() {
  // Report pages carry text from AI answers and audited sites: only the bar's own script may run.
  static const std::string policy = "default-src 'none'; script-src " + csp_hash(kBarScript) + " " +
                                    csp_hash(kPrintOnclick) +
                                    " 'unsafe-hashes'; style-src 'unsafe-inline'; font-src data:; img-src data:; "
                                    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return policy;
}

PreviewResponse report_page_response(const std::filesystem::path& reports_dir, const std::string& name) {
  // Checked before the join, because a slash in the name could lead out of the folder and an
  // absolute path would replace reports_dir altogether.
  if (!is_report_name(name)) return not_found_response();
  std::optional<std::string> bytes = read_regular_file(reports_dir / name);
  if (!bytes) return not_found_response();
  PreviewResponse res;
  res.status = 200;
  res.content_type = "text/html; charset=utf-8";
  res.body = std::move(*bytes);
  // The bar lands after the page's closing html tag; HTML parsers still put such trailing elements
  // into the body. The saved file itself stays without the bar.
  res.body += print_bar_block();
  res.headers = {{"Content-Security-Policy", report_page_policy()},
                 {"Referrer-Policy", "no-referrer"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Cache-Control", "no-store"}};
  return res;
}

PreviewResponse not_found_response() {
  PreviewResponse res;
  res.status = 404;
  res.content_type = "text/plain; charset=utf-8";
  res.body = "report not found";
  return res;
}

PreviewResponse saved_answer(const std::filesystem::path& pdf) {
  // A Linux path may hold arbitrary bytes while JSON text must be UTF-8, so the path is sanitized
  // first. For a name that was not UTF-8 the text sent differs from the path on disk.
  return json_answer({{"ok", true}, {"path", sanitize_utf8(pdf.string())}});
}

// There is no "ok" field: the script's first test fails, the "cancelled" branch matches, and no
// toast is shown.
PreviewResponse cancelled_answer() { return json_answer({{"cancelled", true}}); }

// The script shows the message after its own failure text; an empty message is falsy there and is
// replaced by "未知错误".
PreviewResponse failed_answer(std::string_view message) {
  return json_answer({{"ok", false}, {"error", std::string(message)}});
}

}  // namespace veltora::reports
