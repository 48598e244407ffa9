/*
 * Turns a fetched site into a list of weighted pass, warn or fail results and computes group and
 * overall scores from them. run_site_checks first builds one SiteView with the page list,
 * lower-cased copies, visible text, JSON-LD types and tag counts, then runs each row of kChecks
 * against it. The checks only read that view, so the costly scans are shared and the row order
 * affects nothing but the output order. HTML is searched as text, not parsed: positions are found
 * in the lower-cased copy and used to cut the original. The scoring and JSON functions work on the
 * finished list alone.
 */
#include "siteaudit/checks.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/json_util.h"
#include "core/numfmt.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "siteaudit/check_texts.h"
#include "siteaudit/fetcher.h"
#include "siteaudit/robots_eval.h"

namespace veltora::siteaudit {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `needle` is lower case; the text is compared as if folded A-Z to a-z.
size_t find_folded(std::string_view text, std::string_view needle, size_t from) {
  // The needle must not be empty, since its first byte drives the scan. That byte is compared
  // without folding, which is enough here because the needles passed in start with "<", a
  // character without case.
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, needle[0], text.size() - from);
    if (hit == nullptr) return std::string_view::npos;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    // Later hits leave even less room, so the search can end here.
    if (text.size() - at < needle.size()) return std::string_view::npos;
    size_t i = 1;
    while (i < needle.size() && lower(text[at + i]) == needle[i]) ++i;
    if (i == needle.size()) return at;
    // Restarts one byte after the failed hit, not after the part compared, so that a match
    // beginning inside that part is still found.
    from = at + 1;
  }
  return std::string_view::npos;
}

// The White_Space characters beyond ASCII (a stable set; asking ICU per character is slow on CJK text).
bool is_unicode_space(UChar32 c) {
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Each "<name…" up to the first "</name>" after it becomes one blank. Rescanning from the start
// after each removal finds nothing before the blank (the first opener was at it), so one pass
// from left to right gives the same text.
std::string drop_elements(std::string_view html, std::string_view name) {
  // The opener has no ">" so that a tag with attributes, such as "<script src=...>", is matched as
  // well.
  const std::string opener = "<" + std::string(name);
  const std::string closer = "</" + std::string(name) + ">";
  std::string out;
  out.reserve(html.size());
  size_t cursor = 0;
  while (true) {
    size_t open = find_folded(html, opener, cursor);
    if (open == std::string_view::npos) break;
    size_t close = find_folded(html, closer, open + 1);
    // An element that is never closed stays in the text together with everything after it.
    if (close == std::string_view::npos) break;
    out.append(html.substr(cursor, open - cursor));
    // The blank keeps the neighbours apart: "a<script>x</script>b" becomes "a b", not "ab".
    out.push_back(' ');
    cursor = close + closer.size();
  }
  out.append(html.substr(cursor));
  return out;
}

}  // namespace

// Walks the page once, skipping what lies between "<" and ">" and folding each run of white space
// into one blank. A blank is only noted when seen and written before the next visible character,
// so the result has none at either end: "<p> A  B </p>" gives "A B". Tags add no blank themselves,
// so "<b>A</b>B" gives "AB". Entities such as "&amp;" are left undecoded.
std::string html_to_text(std::string_view html) {
  // A page without scripts or styles is read as it is, not copied first.
  std::string without_scripts;
  // These two strings own the bytes that the view below may point to, so they have to live until
  // the loop has finished.
  std::string without_styles;
  std::string_view text = html;
  if (find_folded(text, "<script", 0) != std::string_view::npos) text = without_scripts = drop_elements(text, "script");
  if (find_folded(text, "<style", 0) != std::string_view::npos) text = without_styles = drop_elements(text, "style");
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  bool pending_blank = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // U8_NEXT works with int32_t offsets, so the page size has to fit in that type.
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      if (b == '<') {
        in_tag = true;
      } else if (b == '>') {
        in_tag = false;
      } else if (!in_tag) {
        if (b == ' ' || (b >= '\t' && b <= '\r')) {
          // While nothing has been written the blank is forgotten, which drops leading white
          // space.
          pending_blank = !out.empty();
        } else {
          if (pending_blank) out.push_back(' ');
          pending_blank = false;
          out.push_back(static_cast<char>(b));
        }
      }
      continue;
    }
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // The test comes after U8_NEXT because that macro moves i past the whole character. Skipping
    // before it would leave i where it is and the loop would never end.
    if (in_tag) continue;
    if (is_unicode_space(c)) {
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      // Copies the source bytes rather than encoding c again, so a malformed sequence, for which c
      // is negative, passes through unchanged.
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}


// ---- extraction rules ----

namespace {

// The extraction rules depend on folding keeping the byte length: an offset found in the folded
// page is used directly to cut the original, where the letter case is still intact.
std::string fold(std::string_view s) { return ascii_lower(s); }

// glibc's memmem is much faster than a first-byte scan on CJK text, where lead bytes repeat.
size_t find_bytes(std::string_view text, std::string_view needle, size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  const void* hit = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

// Counts matches that do not overlap, as the next search starts behind the last match. The needle
// must not be empty, or the position would never advance.
size_t count_occurrences(std::string_view text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = find_bytes(text, needle); at != std::string_view::npos;
       at = find_bytes(text, needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// Returns the trimmed text between the end of the first "<title" tag and the next "</title>". A
// title with nothing in it gives an empty string, while a missing or unclosed one gives nullopt;
// brand_title reports the two differently.
std::optional<std::string> title_in(std::string_view html, std::string_view folded) {
  size_t open = folded.find("<title");
  if (open == std::string_view::npos) return std::nullopt;
  size_t gt = folded.find('>', open);
  if (gt == std::string_view::npos) return std::nullopt;
  size_t close = folded.find("</title>", gt + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(trim_ws(html.substr(gt + 1, close - gt - 1)));
}

// Finds the first meta tag whose name or property equals the key and that has a content value.
// Attribute order and the case of the tag do not matter, but the values must stand in double
// quotes. An empty content="" is a found, empty value, not nullopt.
std::optional<std::string> meta_in(std::string_view html, std::string_view folded, std::string_view key) {
  const std::string folded_key = fold(key);
  const std::string by_name = "name=\"" + folded_key + "\"";
  const std::string by_property = "property=\"" + folded_key + "\"";
  size_t p = 0;
  while (true) {
    size_t open = folded.find("<meta", p);
    if (open == std::string_view::npos) return std::nullopt;
    size_t gt = folded.find('>', open);
    if (gt == std::string_view::npos) return std::nullopt;
    std::string_view tag = folded.substr(open, gt - open);
    if (tag.find(by_name) != std::string_view::npos || tag.find(by_property) != std::string_view::npos) {
      size_t content = tag.find("content=\"");
      if (content != std::string_view::npos) {
        // 9 is the length of content=" with its quote. The offsets count from the start of the
        // tag, which is why open is added when cutting the original html.
        size_t start = content + 9;
        size_t end = tag.find('"', start);
        if (end != std::string_view::npos) return std::string(html.substr(open + start, end - start));
      }
    }
    // Reached when the tag has another key or no usable content. Moving 5 bytes, past "<meta",
    // guarantees progress.
    p = open + 5;
  }
}

// Appends the "@type" values of each JSON-LD block to out, in page order and with duplicates. It
// scans the text instead of parsing JSON, so types of nested objects are found too and a syntax
// error in a block does not lose the types it holds.
void jsonld_types_in(std::string_view html, std::string_view folded, std::vector<std::string>& out) {
  size_t b = 0;
  while (true) {
    size_t s = folded.find("application/ld+json", b);
    if (s == std::string_view::npos) return;
    size_t e = folded.find("</script>", s);
    if (e == std::string_view::npos) return;
    // The block ends at its closing script tag, so the searches below cannot run on into later
    // markup.
    const std::string_view block = html.substr(s, e - s);
    b = e;
    // 7 is the length of "@type" with both quotes, so each search resumes behind the key just
    // handled.
    for (size_t at = block.find("\"@type\""); at != std::string_view::npos; at = block.find("\"@type\"", at + 7)) {
      size_t colon = block.find(':', at + 7);
      if (colon == std::string_view::npos) break;
      const std::string_view after = block.substr(colon + 1);
      const std::string_view trimmed = trim_ws(after);
      // Skips white space before the value but keeps everything after it. The pointer difference
      // is the number of bytes skipped, which requires trim_ws to return a view into its argument;
      // an empty result is not used for this.
      const std::string_view rest =
          trimmed.empty() ? trimmed : after.substr(static_cast<size_t>(trimmed.data() - after.data()));
      if (rest.starts_with('"')) {
        size_t close = rest.find('"', 1);
        if (close != std::string_view::npos) out.emplace_back(rest.substr(1, close - 1));
      } else if (rest.starts_with('[')) {
        // The quoted texts after "[": every second segment between double quotes, up to the first empty one.
        std::string_view array = rest.substr(1);
        size_t q = array.find('"');
        // The quotes are taken in pairs, so the commas between strings are stepped over: "A", "B"
        // yields A and then B. If the last quote has no partner, the rest of the block is taken as
        // the segment and the loop ends.
        while (q != std::string_view::npos) {
          size_t close = array.find('"', q + 1);
          std::string_view segment = trim_ws(array.substr(q + 1, close == std::string_view::npos ? std::string_view::npos
                                                                                                : close - q - 1));
          if (segment.empty()) break;
          out.emplace_back(segment);
          if (close == std::string_view::npos) break;
          q = array.find('"', close + 1);
        }
      }
    }
  }
}

// Comparing sizes first avoids making two folded copies for texts that cannot be equal.
bool iequal(std::string_view a, std::string_view b) { return a.size() == b.size() && fold(a) == fold(b); }

}  // namespace

// This and the next three functions fold the page anew on each call. The checks use the helpers
// above with the copies kept in SiteView instead.
std::optional<std::string> page_title(std::string_view html) { return title_in(html, fold(html)); }

std::optional<std::string> meta_content(std::string_view html, std::string_view key) {
  return meta_in(html, fold(html), key);
}

// The tag has to be given in lower case, because only the page is folded. Closing tags do not
// count, since they begin with "</".
size_t count_tag_opens(std::string_view html, std::string_view tag) {
  return count_occurrences(fold(html), "<" + std::string(tag));
}

std::vector<std::string> jsonld_types(std::string_view html) {
  std::vector<std::string> out;
  jsonld_types_in(html, fold(html), out);
  return out;
}

// Joins the visible text of the home page and then of the other pages, with a blank between them.
// Without that blank, a page ending in "20" and one starting with "26" would read as the number
// 2026.
std::string site_text(const FetchedSite& site) {
  std::string out;
  // The text of a page is at most about as long as its HTML: one allocation, not a copy at every doubling.
  size_t total = site.home ? site.home->html.size() : 0;
  // The extra 1 is room for the joining blank.
  for (const auto& page : site.pages) total += page.html.size() + 1;
  out.reserve(total);
  bool first = true;
  auto add = [&](const std::string& html) {
    if (!first) out += ' ';
    first = false;
    out += html_to_text(html);
  };
  if (site.home) add(site.home->html);
  for (const auto& page : site.pages) add(page.html);
  return out;
}

// ---- the checks ----

namespace {

// The order is part of the contract: h1_unique reads the count at index 0. A new tag with another
// first letter also has to be let through by the letter test in count_counted_tags.
constexpr std::array<std::string_view, 6> kCountedTags = {"h1", "h2", "h3", "ul", "ol", "table"};
using TagCounts = std::array<size_t, kCountedTags.size()>;

// count_tag_opens of every counted tag in one pass over a folded page.
TagCounts count_counted_tags(std::string_view folded) {
  TagCounts counts{};
  for (size_t at = folded.find('<'); at != std::string_view::npos; at = folded.find('<', at + 1)) {
    // A "<" at the very end of the page gets '\0' and is skipped instead of being read past.
    const char next = at + 1 < folded.size() ? folded[at + 1] : '\0';
    if (next != 'h' && next != 'u' && next != 'o' && next != 't') continue;  // most tags end here
    std::string_view rest = folded.substr(at + 1);
    // Compares only the beginning, so a tag with attributes counts: "<h2 class=..." raises index
    // 1.
    for (size_t i = 0; i < kCountedTags.size(); ++i) counts[i] += rest.starts_with(kCountedTags[i]) ? 1 : 0;
  }
  return counts;
}

// Everything the checks read, made once per run: the page list, its folded copies, the site text.
struct SiteView {
  // The view holds a reference, and pages holds views into the same HTML, so the site must outlive
  // the SiteView.
  const FetchedSite& site;
  std::string brand_folded;
  int year = 0;
  // Shares its index with folded and tag_counts: entry i of each belongs to the same page. The
  // home page, when there is one, is entry 0.
  std::vector<std::string_view> pages;
  std::vector<std::string> folded;
  std::string text;
  std::vector<std::string> types;
  std::vector<TagCounts> tag_counts;
  const std::string* home() const { return site.home ? &site.home->html : nullptr; }
  // Call only when home() is not null. Without a home page, entry 0 is some other page, or the
  // vector is empty and front() is undefined.
  std::string_view home_folded() const { return folded.front(); }
};

struct Outcome {
  CheckStatus status;
  std::string detail;
  std::string fix;
};

// A pass carries no fix; warn and fail always take one.
Outcome pass(std::string detail) { return {CheckStatus::pass, std::move(detail), ""}; }
Outcome warn(std::string detail, std::string_view fix) { return {CheckStatus::warn, std::move(detail), std::string(fix)}; }
Outcome fail(std::string detail, std::string_view fix) { return {CheckStatus::fail, std::move(detail), std::string(fix)}; }
template <class... A>
std::string fill(std::string_view format, A&&... args) {
  // The format arrives as a parameter, so fmt cannot check it while compiling. A text with more
  // "{}" than arguments makes fmt throw, which ends the whole run.
  return fmt::format(fmt::runtime(format), std::forward<A>(args)...);
}
// N is deduced from the array, so a word list can grow without any change here.
template <size_t N>
bool contains_any(std::string_view text, const std::string_view (&words)[N]) {
  for (auto w : words) {
    if (find_bytes(text, w) != std::string_view::npos) return true;
  }
  return false;
}
// Sums the counts over all pages. A tag that is not in kCountedTags silently adds 0.
size_t count_in_pages(const SiteView& v, std::initializer_list<std::string_view> tags) {
  size_t c = 0;
  for (const auto& counts : v.tag_counts) {
    for (auto tag : tags) {
      for (size_t i = 0; i < kCountedTags.size(); ++i) c += kCountedTags[i] == tag ? counts[i] : 0;
    }
  }
  return c;
}
std::string join(const std::vector<std::string_view>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + std::string(items[i]);
  return out;
}

using namespace texts;

Outcome robots_exists(const SiteView& v) {
  return v.site.robots_txt ? pass(std::string(kRobotsPresent)) : fail(std::string(kRobotsMissing), kRobotsMissingFix);
}

// Sorts the known crawlers by verdict and tier and builds one detail line from the groups that are
// not empty. Any restriction of a domestic crawler, even a partial one, fails the check. For the
// other tiers both a block and a partial limit give a warning.
Outcome robots_ai_allow(const SiteView& v) {
  if (!v.site.robots_txt) return warn(std::string(kAiNoRobots), kAiNoRobotsFix);
  const RobotsRules rules = parse_robots_txt(*v.site.robots_txt);
  std::vector<std::string_view> domestic, blocked, partial;
  size_t unmentioned = 0;
  for (const auto& crawler : kPolicyCrawlers) {
    const RobotsVerdict verdict = eval_robots_for_bot(rules.groups, crawler.ua);
    const bool restricted = verdict == RobotsVerdict::blocked || verdict == RobotsVerdict::partial;
    if (crawler.tier == CrawlerTier::domestic && restricted) domestic.push_back(crawler.ua);
    if (crawler.tier != CrawlerTier::domestic && verdict == RobotsVerdict::blocked) blocked.push_back(crawler.ua);
    if (crawler.tier != CrawlerTier::domestic && verdict == RobotsVerdict::partial) partial.push_back(crawler.ua);
    // Counted apart from the lists, because a crawler that is not mentioned is a problem only when
    // it is true of all of them.
    if (verdict == RobotsVerdict::unmentioned) ++unmentioned;
  }
  std::vector<std::string> segments;
  if (!domestic.empty()) segments.push_back(fill(kAiDomestic, join(domestic, "、")));
  if (!blocked.empty()) segments.push_back(fill(kAiOverseas, join(blocked, "、")));
  if (!partial.empty()) segments.push_back(fill(kAiPartial, join(partial, "、")));
  const bool none_named = unmentioned == kPolicyCrawlers.size();
  if (none_named) segments.emplace_back(kAiNoneNamed);
  // No segment means nothing is restricted and at least one crawler is named, so a file that names
  // only some of them still passes.
  if (segments.empty()) return pass(fill(kAiAllAllowed, kPolicyCrawlers.size()));
  std::string detail;
  for (size_t i = 0; i < segments.size(); ++i) detail += (i ? "；" : "") + segments[i];
  if (!domestic.empty()) return fail(detail, kAiFix);
  return warn(detail, kAiFix);
}

Outcome llms_txt(const SiteView& v) {
  return v.site.llms_txt ? pass(std::string(kLlmsPresent)) : fail(std::string(kLlmsMissing), kLlmsMissingFix);
}

Outcome llms_txt_structure(const SiteView& v) {
  // Without the file there is no structure to judge. The pass keeps this row's weight of 1.0 in
  // the score, and the missing file costs only the 1.5 of llms_txt.
  if (!v.site.llms_txt) return pass(std::string(kLlmsStructureAbsent));
  const std::vector<std::string> problems = check_llms_structure(*v.site.llms_txt);
  if (problems.empty()) return pass(std::string(kLlmsStructureOk));
  std::string detail;
  for (size_t i = 0; i < problems.size(); ++i) detail += (i ? "；" : "") + problems[i];
  return warn(detail, kLlmsStructureFix);
}

Outcome sitemap(const SiteView& v) {
  if (v.site.sitemap_url_count > 0) return pass(fill(kSitemapCount, v.site.sitemap_url_count));
  return warn(std::string(kSitemapMissing), kSitemapFix);
}

Outcome jsonld_present(const SiteView& v) {
  size_t k = 0;
  // Counts mentions of the media type, whether or not a "@type" can be read from the block.
  for (const auto& f : v.folded) k += count_occurrences(f, "application/ld+json");
  return k > 0 ? pass(fill(kJsonLdCount, k)) : fail(std::string(kJsonLdMissing), kJsonLdFix);
}

// Compares whole names without regard to ASCII case: "organization" matches "Organization", but a
// subtype such as "Corporation" does not.
bool has_type(const SiteView& v, std::initializer_list<std::string_view> names) {
  for (const auto& t : v.types) {
    for (auto n : names) {
      if (iequal(t, n)) return true;
    }
  }
  return false;
}

Outcome jsonld_org(const SiteView& v) {
  return has_type(v, {"Organization", "LocalBusiness"}) ? pass(std::string(kOrgFound))
                                                         : warn(std::string(kOrgMissing), kOrgFix);
}

Outcome jsonld_faq(const SiteView& v) {
  return has_type(v, {"FAQPage"}) ? pass(std::string(kFaqPageFound)) : warn(std::string(kFaqPageMissing), kFaqPageFix);
}

Outcome og_tags(const SiteView& v) {
  for (size_t i = 0; i < v.pages.size(); ++i) {
    // Both tags must be on the same page; a title on one page and a description on another do not
    // add up. Only their presence is tested, so empty contents are accepted.
    if (meta_in(v.pages[i], v.folded[i], "og:title") && meta_in(v.pages[i], v.folded[i], "og:description")) {
      return pass(std::string(kOgFound));
    }
  }
  return warn(std::string(kOgMissing), kOgFix);
}

// Shared by meta_desc and brand_desc so that both judge the same text, and only that of the home
// page.
std::optional<std::string> home_description(const SiteView& v) {
  if (!v.home()) return std::nullopt;
  return meta_in(*v.home(), v.home_folded(), "description");
}

Outcome meta_desc(const SiteView& v) {
  auto d = home_description(v);
  if (d && !d->empty()) return pass(fill(kDescLength, scalar_len(*d)));
  return warn(std::string(kDescMissing), kDescFix);
}

Outcome h1_unique(const SiteView& v) {
  // The first entry belongs to the home page only if that page was fetched, hence the test.
  // Without it the count is 0 and the check fails.
  const size_t c = v.home() ? v.tag_counts.front()[0] : 0;
  if (c == 1) return pass(std::string(kH1One));
  if (c > 1) return warn(fill(kH1Many, c), kH1Fix);
  return fail(std::string(kH1None), kH1Fix);
}

Outcome h2h3_structure(const SiteView& v) {
  // The limit of 3 applies to the sum over all pages, not to each page.
  const size_t c = count_in_pages(v, {"h2", "h3"});
  return c >= 3 ? pass(fill(kHeadingsCount, c)) : warn(fill(kHeadingsFew, c), kHeadingsFix);
}

Outcome faq_block(const SiteView& v) {
  return contains_any(v.text, kFaqWords) ? pass(std::string(kFaqFound)) : warn(std::string(kFaqMissing), kFaqFix);
}

Outcome summary_block(const SiteView& v) {
  return contains_any(v.text, kSummaryWords) ? pass(std::string(kSummaryFound))
                                             : warn(std::string(kSummaryMissing), kSummaryFix);
}

Outcome list_table(const SiteView& v) {
  const size_t c = count_in_pages(v, {"table", "ul", "ol"});
  return c >= 2 ? pass(fill(kListsCount, c)) : warn(std::string(kListsFew), kListsFix);
}

// Counts runs of ASCII digits, not digits: "2024" is one, while "1,200.5" gives three (1, 200 and
// 5). Bytes of Chinese characters lie outside '0' to '9', so they end a run and never start one.
Outcome fact_density(const SiteView& v) {
  size_t runs = 0;
  bool in_run = false;
  for (char c : v.text) {
    const bool digit = c >= '0' && c <= '9';
    if (digit && !in_run) ++runs;
    in_run = digit;
  }
  std::string detail = fill(kFactsCount, runs);
  return runs >= 10 ? pass(detail) : warn(detail, kFactsFix);
}

Outcome date_fresh(const SiteView& v) {
  const std::string year = fmt::format("{:04d}", v.year);
  return find_bytes(v.text, year) != std::string_view::npos ? pass(fill(kYearFound, year))
                                                : warn(std::string(kYearMissing), kYearFix);
}

Outcome eeat_signals(const SiteView& v) {
  return contains_any(v.text, kTrustWords) ? pass(std::string(kTrustFound))
                                           : warn(std::string(kTrustMissing), kTrustFix);
}

Outcome contact_info(const SiteView& v) {
  return contains_any(v.text, kContactWords) ? pass(std::string(kContactFound))
                                             : warn(std::string(kContactMissing), kContactFix);
}

Outcome brand_title(const SiteView& v) {
  std::optional<std::string> t = v.home() ? title_in(*v.home(), v.home_folded()) : std::nullopt;
  if (!t) return fail(std::string(kTitleMissing), kTitleFix);
  // Only the displayed title is shortened. The search below uses the full one, so a brand after
  // the 40th character still counts.
  const std::string shown = truncate_chars(*t, 40);
  if (fold(*t).find(v.brand_folded) != std::string::npos) return pass(fill(kTitleHasBrand, shown));
  return fail(fill(kTitleNoBrand, shown), kTitleFix);
}

Outcome brand_desc(const SiteView& v) {
  auto d = home_description(v);
  // A missing description and one without the brand both end in the same warning; meta_desc is the
  // check that tells them apart.
  if (d && fold(*d).find(v.brand_folded) != std::string::npos) return pass(std::string(kDescHasBrand));
  return warn(std::string(kDescNoBrand), kDescBrandFix);
}

Outcome https(const SiteView& v) {
  return v.site.base_url.starts_with("https://") ? pass(std::string(kHttps)) : fail(std::string(kNoHttps), kHttpsFix);
}

Outcome viewport(const SiteView& v) {
  // Looks for the attribute as written with double quotes, anywhere in the home page. Other pages
  // are not consulted.
  if (v.home() && v.home_folded().find("name=\"viewport\"") != std::string_view::npos) {
    return pass(std::string(kViewport));
  }
  return warn(std::string(kNoViewport), kViewportFix);
}

// One table row: how a check is shown, how much it counts and the function that decides it. The
// weight matters only relative to the other rows of its group.
struct CheckRow {
  std::string_view id, group, title;
  double weight;
  Outcome (*run)(const SiteView&);
};

// Results come out in this order. The group must be a key of kAuditGroups, or the row would be
// listed but count in no score. The weights of a group need no fixed sum: crawler adds up to 6.0,
// citable to 4.5.
const CheckRow kChecks[] = {
    {"robots_exists", "crawler", "robots.txt 已部署", 1.0, robots_exists},
    {"robots_ai_allow", "crawler", "主流 AI 爬虫放行", 1.5, robots_ai_allow},
    {"llms_txt", "crawler", "llms.txt 已部署", 1.5, llms_txt},
    {"llms_txt_structure", "crawler", "llms.txt 结构规范", 1.0, llms_txt_structure},
    {"sitemap", "crawler", "sitemap 可用", 1.0, sitemap},
    {"jsonld_present", "schema", "JSON-LD 结构化数据", 1.5, jsonld_present},
    {"jsonld_org", "schema", "Organization 标记", 1.0, jsonld_org},
    {"jsonld_faq", "schema", "FAQPage 标记", 1.0, jsonld_faq},
    {"og_tags", "schema", "OpenGraph 标签", 1.0, og_tags},
    {"meta_desc", "schema", "meta description", 1.0, meta_desc},
    {"h1_unique", "content", "H1 唯一", 1.5, h1_unique},
    {"h2h3_structure", "content", "标题层级丰富", 1.0, h2h3_structure},
    {"faq_block", "content", "FAQ 问答内容", 1.0, faq_block},
    {"summary_block", "content", "摘要 / 结论块", 1.0, summary_block},
    {"list_table", "content", "列表 / 表格密度", 1.0, list_table},
    {"fact_density", "citable", "数字 / 参数密度", 1.5, fact_density},
    {"date_fresh", "citable", "时效性信号", 1.0, date_fresh},
    {"eeat_signals", "citable", "信任信号（E-E-A-T）", 1.0, eeat_signals},
    {"contact_info", "citable", "联系方式可验证", 1.0, contact_info},
    {"brand_title", "brand", "标题含品牌词", 1.5, brand_title},
    {"brand_desc", "brand", "描述含品牌词", 1.0, brand_desc},
    {"https", "brand", "HTTPS", 1.0, https},
    {"viewport", "brand", "移动适配声明", 1.0, viewport},
};

int utc_year(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // gmtime_r fills the local tm, so audits running at the same time do not share a buffer as they
  // would with gmtime. The year is UTC, which can differ from the local one around New Year.
  gmtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

// Share of its weight that a check earns; a warning is worth half.
double factor(CheckStatus status) {
  switch (status) {
    case CheckStatus::pass: return 1.0;
    case CheckStatus::warn: return 0.5;
    case CheckStatus::fail: return 0.0;
  }
  return 0.0;
}

// Nearest integer of ten times the value, halves away from zero, in tenths.
double tenths(double x) { return round_half_away(x * 10) / 10; }

}  // namespace

// The weights add up to 100, which overall_audit_score relies on when it divides by 100. This
// order is also that of the groups in the answer.
const std::array<GroupRow, 5> kAuditGroups = {{
    {"crawler", "AI 爬虫可达", 30},
    {"schema", "结构化数据", 25},
    {"content", "内容结构", 20},
    {"citable", "可引用信号", 15},
    {"brand", "品牌与基础", 10},
}};

std::string_view check_status_text(CheckStatus status) {
  switch (status) {
    case CheckStatus::pass: return "pass";
    case CheckStatus::warn: return "warn";
    case CheckStatus::fail: return "fail";
  }
  return "";
}

// The time is a parameter so that the same site and moment give the same result; it is used only
// for the year in date_fresh.
std::vector<AuditCheck> run_site_checks(const FetchedSite& site, std::string_view brand,
                                        std::chrono::system_clock::time_point now) {
  // The empty braces stand for pages, folded, text, types and tag_counts in declaration order, so
  // a new member of SiteView has to be placed with this line in mind.
  SiteView view{site, fold(brand), utc_year(now), {}, {}, {}, {}, {}};
  // The home page goes in first because home_folded and h1_unique take entry 0 for it.
  if (site.home) view.pages.push_back(site.home->html);
  for (const auto& page : site.pages) view.pages.push_back(page.html);
  view.text = site_text(site);
  // Has to finish before the first check runs, since the checks do not compute missing parts
  // themselves.
  for (size_t i = 0; i < view.pages.size(); ++i) {
    view.folded.push_back(fold(view.pages[i]));
    jsonld_types_in(view.pages[i], view.folded[i], view.types);
    view.tag_counts.push_back(count_counted_tags(view.folded[i]));
  }
  std::vector<AuditCheck> out;
  out.reserve(std::size(kChecks));
  for (const auto& row : kChecks) {
    Outcome o = row.run(view);
    out.push_back({std::string(row.id), std::string(row.group), std::string(row.title), o.status,
                   std::move(o.detail), std::move(o.fix), row.weight});
  }
  return out;
}

std::vector<AuditCheck> run_site_checks(const FetchedSite& site, std::string_view brand) {
  return run_site_checks(site, brand, std::chrono::system_clock::now());
}

// Earned weight as a percentage of the group's total weight, to one decimal. With robots_ai_allow
// on warn and the other crawler rows on pass, 5.25 of 6.0 is earned, which gives 87.5.
double group_score(const std::vector<AuditCheck>& checks, std::string_view key) {
  double w = 0, s = 0;
  bool any = false;
  for (const auto& c : checks) {
    if (c.group != key) continue;
    any = true;
    w += c.weight;
    s += c.weight * factor(c.status);
  }
  // A group without checks, or with a total weight of 0, scores 0 instead of dividing by zero.
  if (!any || !(w > 0)) return 0;
  return tenths(s / w * 100);
}

// Weighs the group scores, which are already rounded, so the total agrees with the figures shown.
// With schema at 50 and the other groups at 100 it is 30 + 12.5 + 20 + 15 + 10 = 87.5. A group
// without checks still takes its share and pulls the total down.
double overall_audit_score(const std::vector<AuditCheck>& checks) {
  double t = 0;
  for (const auto& g : kAuditGroups) t += group_score(checks, g.key) / 100 * g.weight;
  return tenths(t / 100 * 100);
}

std::vector<AuditGroup> audit_groups(const std::vector<AuditCheck>& checks) {
  std::vector<AuditGroup> out;
  for (const auto& g : kAuditGroups) {
    out.push_back({std::string(g.key), std::string(g.label), g.weight, group_score(checks, g.key)});
  }
  return out;
}

// The array keeps the order of the checks. Within an object nlohmann::json sorts the keys, so the
// order written here does not affect the text.
std::string checks_json(const std::vector<AuditCheck>& checks) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& c : checks) {
    out.push_back({{"detail", c.detail},
                   {"fix", c.fix},
                   {"group", c.group},
                   {"id", c.id},
                   {"status", check_status_text(c.status)},
                   {"title", c.title},
                   {"weight", c.weight}});
  }
  return dump_compact(out);
}

std::string groups_json(const std::vector<AuditCheck>& checks) {
  nlohmann::json out = nlohmann::json::array();
  // Goes through audit_groups so that these scores are computed in the same way as those handed
  // out as AuditGroup values.
  for (const auto& g : audit_groups(checks)) {
    out.push_back({{"key", g.key}, {"label", g.label}, {"score", g.score}, {"weight", g.weight}});
  }
  return dump_compact(out);
}

}  // namespace veltora::siteaudit
