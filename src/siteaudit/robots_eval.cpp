/*
 * Reads robots.txt and llms.txt texts by rules and without any I/O. parse_robots_txt turns the
 * lines into groups; eval_robots_for_bot picks the groups that apply to one crawler and asks
 * winner_for which rule decides for a path, which in turn relies on the lengths robots_path_match
 * returns. The verdict comes from probing the root and then the path of each Disallow.
 * check_llms_structure is independent of that and shares only the line and white space helpers.
 * The line helpers return views, so the text must outlive their results.
 */
#include "siteaudit/robots_eval.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <tuple>
#include <utility>

#include "core/unicode.h"

namespace veltora::siteaudit {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view without_bom(std::string_view text) { return text.starts_with(kBom) ? text.substr(3) : text; }

// Changes only A to Z, independent of the locale; bytes of multi-byte characters pass through
// unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// Characters of a text; each ill-formed byte sequence counts as one character of its own.
std::vector<int32_t> characters(std::string_view text) {
  std::vector<int32_t> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  // The loop has no increment because U8_NEXT itself moves i past the character; start keeps the
  // offset where it began.
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    out.push_back(c >= 0 ? c : -1 - start);  // never equal to another character
  }
  return out;
}

// A null rule means that nothing matched, which callers treat as permission.
struct Winner {
  const RobotsRule* rule = nullptr;
  size_t length = 0;
};

// Compares the length of path matched, not the length of the pattern: on "/abcd" the rule "/a*"
// scores 5 and beats "/abc" with 4. Equal rules of the same kind leave the earlier one in place.
Winner winner_for(const std::vector<const RobotsRule*>& rules, std::string_view path) {
  Winner best;
  for (const RobotsRule* rule : rules) {
    auto length = robots_path_match(rule->path, path);
    if (!length) continue;
    // Longer wins; at equal length an Allow replaces a Disallow.
    if (best.rule == nullptr || *length > best.length ||
        (*length == best.length && rule->allow && !best.rule->allow)) {
      best = {rule, *length};
    }
  }
  return best;
}

}  // namespace

// Blank lines inside the text are kept: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // When no line feed was left, end equals the size, so this steps past it and ends the loop.
    start = end + 1;
  }
  return lines;
}

// White space at the end stays. The offset is a pointer difference, so trim_ws must return a view
// into the same text; the blank case avoids the subtraction.
std::string_view trim_start_ws(std::string_view text) {
  std::string_view trimmed = trim_ws(text);
  return trimmed.empty() ? trimmed : text.substr(static_cast<size_t>(trimmed.data() - text.data()));
}

std::string_view crawler_tier_text(CrawlerTier tier) {
  switch (tier) {
    case CrawlerTier::domestic: return "domestic";
    case CrawlerTier::overseas: return "overseas";
    case CrawlerTier::training: return "training";
  }
  return "";
}

std::string_view robots_verdict_text(RobotsVerdict verdict) {
  switch (verdict) {
    case RobotsVerdict::allowed: return "allowed";
    case RobotsVerdict::blocked: return "blocked";
    case RobotsVerdict::partial: return "partial";
    case RobotsVerdict::unmentioned: return "unmentioned";
  }
  return "";
}

// The tier decides how policy.cpp treats a crawler: domestic and overseas ones can get live Allow
// groups, training ones only commented lines. Adding an entry means changing the array size here
// and in the header; too large a size would leave entries with an empty token.
const std::array<PolicyCrawler, 13> kPolicyCrawlers = {{
    {"Bytespider", "字节跳动", "字节系公开爬虫，豆包/抖音内容生态关联（依赖关系为公开信息推断，非官方证实）",
     CrawlerTier::domestic},
    {"PetalBot", "华为", "华为系爬虫，百合智搜/华为生态", CrawlerTier::domestic},
    {"Baiduspider", "百度", "百度搜索收录爬虫（文心系语料的间接来源之一）", CrawlerTier::domestic},
    {"GPTBot", "OpenAI", "ChatGPT 训练采集", CrawlerTier::overseas},
    {"OAI-SearchBot", "OpenAI", "ChatGPT 联网搜索引用", CrawlerTier::overseas},
    {"ChatGPT-User", "OpenAI", "ChatGPT 用户会话实时抓取", CrawlerTier::overseas},
    {"ClaudeBot", "Anthropic", "Claude 采集", CrawlerTier::overseas},
    {"PerplexityBot", "Perplexity", "Perplexity 检索引用", CrawlerTier::overseas},
    {"Google-Extended", "Google", "Gemini 训练用途（不影响 Google 搜索收录）", CrawlerTier::training},
    {"Applebot-Extended", "Apple", "Apple Intelligence 训练用途", CrawlerTier::training},
    {"CCBot", "Common Crawl", "开放语料库（多个模型的间接语料源）", CrawlerTier::training},
    {"Amazonbot", "Amazon", "Alexa/亚马逊生态采集", CrawlerTier::training},
    {"Meta-ExternalAgent", "Meta", "Meta AI 训练采集", CrawlerTier::training},
}};

// Works as a small state machine over open and rule_seen. Agents a and b, then "Disallow: /x",
// then agent c give two groups: a and b sharing the rule, and c with none. Blank lines and unknown
// keys change nothing, so they don't split a group.
RobotsRules parse_robots_txt(std::string_view text) {
  RobotsRules out;
  std::optional<RobotsGroup> open;
  bool rule_seen = false;
  for (std::string_view line : text_lines(without_bom(text))) {
    line = trim_ws(line);
    // Comments are cut before the colon is looked for, so a colon inside a comment can't create a
    // key.
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = trim_ws(line.substr(0, hash));
    size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    const std::string key = ascii_lower(trim_ws(line.substr(0, colon)));
    const std::string_view value = trim_ws(line.substr(colon + 1));
    if (key == "user-agent") {
      if (value.empty()) continue;
      // Consecutive agent lines share one group; an agent line that follows a rule starts the next
      // one.
      if (rule_seen && open) {
        out.groups.push_back(std::move(*open));
        // A moved-from optional still holds a value, so it has to be reset for the new group to be
        // created.
        open.reset();
      }
      if (!open) open.emplace();
      open->agents.push_back(ascii_lower(value));
      rule_seen = false;
    } else if (key == "allow" || key == "disallow") {
      // Set even when no agent line has come yet; such a rule has no group to join and is dropped.
      rule_seen = true;
      // An empty Disallow allows everything: it closes the agent list but is no rule.
      if (open && !(key == "disallow" && value.empty())) open->rules.push_back({std::string(value), key == "allow"});
    } else if (key == "sitemap") {
      // Sitemap lines belong to no group and leave the parser state alone, wherever they stand.
      if (!value.empty()) out.sitemaps.emplace_back(value);
    }
  }
  // The last group has no following agent line to close it.
  if (open) out.groups.push_back(std::move(*open));
  return out;
}

// Tracks all positions the pattern can have reached, one pattern character at a time, so several
// "*" need no backtracking and the work is bounded by pattern length times path length. For "/a*c"
// on "/abcd", "/a" reaches 2, "*" reaches 2 to 5 and "c" leaves 4, the result. With a final "$"
// position 5 would be needed, so there is no match.
std::optional<size_t> robots_path_match(std::string_view pattern, std::string_view path) {
  const bool anchored = pattern.ends_with('$');
  if (anchored) pattern.remove_suffix(1);
  const std::vector<int32_t> p = characters(pattern);
  const std::vector<int32_t> t = characters(path);
  const size_t n = t.size();
  // reach[j]: the pattern read so far can end right before path character j.
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (int32_t c : p) {
    if (c == '*') {
      char any = 0;
      // Once one position is reachable, all later ones are, since "*" may take any run, including
      // an empty one.
      for (size_t j = 0; j <= n; ++j) next[j] = any = static_cast<char>(any | reach[j]);
    } else {
      // The buffers are swapped after each step, so position 0 still holds an older value and must
      // be cleared.
      next[0] = 0;
      for (size_t j = 0; j < n; ++j) next[j + 1] = static_cast<char>(reach[j] && t[j] == c);
    }
    reach.swap(next);
  }
  if (anchored) return reach[n] ? std::optional<size_t>(n) : std::nullopt;
  // Goes from the end down to return the longest match; an empty pattern matches with length 0.
  for (size_t j = n + 1; j-- > 0;) {
    if (reach[j]) return j;
  }
  return std::nullopt;
}

RobotsVerdict eval_robots_for_bot(const std::vector<RobotsGroup>& groups, std::string_view token) {
  const std::string wanted = ascii_lower(token);
  // Merges the rules of all groups naming the agent. The flag separates an agent named without
  // rules, which is allowed, from one not named, which falls back to "*".
  auto rules_of = [&](std::string_view agent) {
    std::vector<const RobotsRule*> rules;
    bool any = false;
    for (const auto& group : groups) {
      bool named = false;
      for (const auto& a : group.agents) named = named || a == agent;
      if (!named) continue;
      any = true;
      for (const auto& rule : group.rules) rules.push_back(&rule);
    }
    return std::make_pair(any, rules);
  };
  auto [named, rules] = rules_of(wanted);
  if (!named) std::tie(named, rules) = rules_of("*");
  if (!named) return RobotsVerdict::unmentioned;

  // "Disallow: /" with "Allow: /public" is still blocked: the Allow doesn't match the root.
  Winner root = winner_for(rules, "/");
  if (root.rule != nullptr && !root.rule->allow) return RobotsVerdict::blocked;
  for (const RobotsRule* rule : rules) {
    if (rule->allow) continue;
    // Each Disallow is tried on its own path, so one overridden by an equal or longer Allow
    // doesn't make the verdict partial. A final "$" is an anchor, not a path character, and is
    // removed.
    std::string test = rule->path;
    if (test == "/") {
      // The root was already found open, so a deeper path is tried. With "Disallow: /" and "Allow:
      // /$" the root is allowed, but "/x" is not: partial.
      test = "/x";
    } else {
      while (test.ends_with('$')) test.pop_back();
    }
    Winner w = winner_for(rules, test);
    if (w.rule != nullptr && !w.rule->allow) return RobotsVerdict::partial;
  }
  return RobotsVerdict::allowed;
}

std::vector<std::string> check_llms_structure(std::string_view text) {
  const std::vector<std::string_view> lines = text_lines(without_bom(text));
  std::vector<std::string> problems;
  size_t h1 = 0, links = 0;
  bool summary = false, sections = false;
  for (std::string_view line : lines) {
    // The space after "#" keeps "## " lines from counting as titles. Headings must start the line,
    // while summary and link lines may be indented.
    if (line.starts_with("# ")) ++h1;
    if (line.starts_with("## ")) sections = true;
    std::string_view start = trim_start_ws(line);
    if (start.starts_with('>')) summary = true;
    if (start.size() >= 3 && start.starts_with("- [") && start.find("](") != std::string_view::npos) ++links;
  }
  if (h1 == 0) problems.emplace_back("缺少 H1 站点标题行（以 # 开头）");
  if (h1 > 1) problems.push_back(fmt::format("发现 {} 个 H1 标题行，应仅保留 1 个", h1));
  if (!summary) problems.emplace_back("缺少简介行（以 > 开头的一句话定位）");
  if (!sections) problems.emplace_back("没有任何 ## 分节");
  // Relative and repeated links count too, unlike in collect_llms_links.
  if (links < 5) problems.push_back(fmt::format("链接行仅 {} 条（建议 ≥5 条核心页面）", links));
  return problems;
}

}  // namespace veltora::siteaudit
