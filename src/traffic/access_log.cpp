/*
 * Reads a plain or gzip web server access log and counts visits by known AI and search crawlers
 * and by people arriving from AI chat sites. parse_access_log picks a reader by the file's first
 * bytes; the reader feeds chunks to LineSplitter, which hands whole lines to Counter, and
 * parse_raw splits each line for the tallies. Compact numeric and byte-prefixed keys are used
 * while counting, and Counter::finish turns them into text, so it must run once, after the reader
 * is done. Read or decoding trouble midway keeps the figures so far and is noted in the
 * statistics; only trouble before the first line is an error.
 */
#include "traffic/access_log.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "core/text_file.h"
#include "core/unicode.h"

namespace veltora::traffic {
namespace {

constexpr std::string_view kOpenFailed = "无法打开日志文件：";
constexpr std::string_view kReadFailed = "无法读取日志文件：";

// Tokens must be lower case and begin with a letter: the matcher folds the user agent, not the
// token, and derives the upper-case first byte by subtraction.
struct CrawlerRow {
  CrawlerSignature sig;
  std::string_view display;
};

// Order is the order of matching: the first token found wins.
const CrawlerRow kCrawlers[] = {
    {{"bytespider", "Bytespider", "字节跳动（豆包/抖音内容生态）"}, "字节蜘蛛"},
    {{"petalbot", "PetalBot", "华为（百合智搜生态）"}, "花瓣蜘蛛"},
    {{"baiduspider", "Baiduspider", "百度搜索收录"}, "百度蜘蛛"},
    {{"gptbot", "GPTBot", "OpenAI（ChatGPT 训练采集）"}, "GPT 采集"},
    {{"oai-searchbot", "OAI-SearchBot", "OpenAI（ChatGPT 搜索引用）"}, "OpenAI 搜索"},
    {{"chatgpt-user", "ChatGPT-User", "OpenAI（用户会话实时抓取）"}, "ChatGPT 用户"},
    {{"claude-searchbot", "Claude-SearchBot", "Anthropic（Claude 搜索）"}, "Claude 搜索"},
    {{"claudebot", "ClaudeBot", "Anthropic（Claude 采集）"}, "Claude 采集"},
    {{"claude-user", "Claude-User", "Anthropic（用户会话抓取）"}, "Claude 用户"},
    {{"perplexitybot", "PerplexityBot", "Perplexity（检索引用）"}, "Perplexity 搜索"},
    {{"perplexity-user", "Perplexity-User", "Perplexity（用户会话）"}, "Perplexity 用户"},
    {{"google-extended", "Google-Extended", "Google（Gemini 训练用途）"}, "Gemini 采集"},
    {{"googleother", "GoogleOther", "Google（其他抓取）"}, "Google 抓取"},
    {{"applebot-extended", "Applebot-Extended", "Apple（训练用途）"}, "Apple 采集"},
    {{"amazonbot", "Amazonbot", "Amazon（Alexa 生态）"}, "Amazon 抓取"},
    {{"meta-externalagent", "Meta-ExternalAgent", "Meta（Meta AI 采集）"}, "Meta AI 采集"},
    {{"ccbot", "CCBot", "Common Crawl（开放语料库）"}, "Common Crawl 语料"},
};
// Row numbers are kept in a byte and as bits of the 32-bit seen_crawlers_, so the table must not
// grow past 32 rows.
constexpr size_t kCrawlerCount = std::size(kCrawlers);

// A rule covers its domain and the subdomains of it. Several domains may name one source, which
// SourceIndex then merges.
const ReferralRule kReferrals[] = {
    {"chatgpt.com", "ChatGPT"},
    {"chat.openai.com", "ChatGPT"},
    {"perplexity.ai", "Perplexity"},
    {"doubao.com", "豆包"},
    {"yiyan.baidu.com", "文心一言"},
    {"kimi.moonshot.cn", "Kimi"},
    {"kimi.com", "Kimi"},
    {"chatglm.cn", "智谱清言"},
    {"yuanbao.tencent.com", "腾讯元宝"},
    {"copilot.microsoft.com", "Copilot"},
    {"gemini.google.com", "Gemini"},
    {"chat.deepseek.com", "DeepSeek"},
    {"deepseek.com", "DeepSeek"},
};

// The order must match the numbers status_index returns.
const std::string_view kStatusClasses[] = {"2xx", "3xx", "4xx", "5xx", "other"};

// 404 / 100 - 2 gives 2, "4xx". Everything outside 200 to 599, including the 0 of an unreadable
// status, goes to slot 4, "other".
size_t status_index(uint16_t status) {
  if (status >= 200 && status <= 599) return status / 100 - 2;
  return 4;
}

// Writes into the caller's string so that its buffer can be reused from line to line. Bytes above
// 0x7F are copied unchanged.
void lower_ascii_into(std::string_view text, std::string& out) {
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
}

// White space length at `pos`: ASCII inline, the rest through the Unicode table.
inline size_t ws_at(std::string_view s, size_t pos) {
  // The caller must pass a position inside the text. A result of 0 means no white space here;
  // otherwise it is the number of bytes to skip, which can exceed 1 for Unicode spaces.
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  return ws_len_at(s, pos);
}

inline char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// For each byte, the crawler rows whose token starts with it (either case), in table order.
struct TokenStarts {
  uint8_t count[256] = {};
  uint8_t rows[256][kCrawlerCount] = {};
  TokenStarts() {
    for (size_t i = 0; i < kCrawlerCount; ++i) {
      const char first = kCrawlers[i].sig.token[0];
      // A token starting with "g" is listed under both "g" and "G". Rows are added in ascending
      // order, which the early exit in crawler_index depends on.
      for (char c : {first, static_cast<char>(first - ('a' - 'A'))}) {
        auto b = static_cast<unsigned char>(c);
        rows[b][count[b]++] = static_cast<uint8_t>(i);
      }
    }
  }
};

// Index into kCrawlers of the first row (in table order) whose token occurs anywhere in the user agent
// folded to ASCII lower case, or -1. One pass over the text instead of one search per token.
int crawler_index(std::string_view agent) {
  static const TokenStarts starts;
  // Holds the lowest matching row so far. For "ClaudeBot GPTBot" the first hit is row 7 and the
  // later "gptbot" lowers it to 3; row 0 cannot be beaten, so the scan ends there.
  size_t best = kCrawlerCount;
  const size_t n = agent.size();
  for (size_t pos = 0; pos < n && best > 0; ++pos) {
    const auto b = static_cast<unsigned char>(agent[pos]);
    for (uint8_t k = 0; k < starts.count[b]; ++k) {
      const size_t row = starts.rows[b][k];
      // The rows under a byte ascend, so none of the remaining ones can improve on the best.
      if (row >= best) break;
      std::string_view token = kCrawlers[row].sig.token;
      // Goes on instead of stopping, because a later row may have a shorter token that still fits.
      if (token.size() > n - pos) continue;
      // The first byte was already matched by the lookup table.
      size_t i = 1;
      while (i < token.size() && lower_ascii(agent[pos + i]) == token[i]) ++i;
      if (i == token.size()) {
        best = row;
        break;
      }
    }
  }
  return best == kCrawlerCount ? -1 : static_cast<int>(best);
}

// trim_ws, without decoding when both ends are plain ASCII non-space (the usual case).
std::string_view trim_fast(std::string_view text) {
  if (text.empty()) return text;
  auto plain = [](unsigned char c) { return c < 0x80 && c != ' ' && !(c >= 0x09 && c <= 0x0D); };
  // A byte of 0x80 or more at either end may belong to a Unicode space, so such text takes the
  // full trim.
  if (plain(static_cast<unsigned char>(text.front())) && plain(static_cast<unsigned char>(text.back()))) return text;
  return trim_ws(text);
}

// Index into kReferrals of the rule the referer's host matches, or -1.
int referral_index(std::string_view referer, std::string& scratch) {
  std::string_view text = trim_fast(referer);
  if (size_t scheme = text.find("://"); scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
  text = text.substr(0, text.find('/'));
  text = text.substr(0, text.find(':'));
  lower_ascii_into(text, scratch);
  std::string_view host = scratch;
  if (host.size() >= 4 && host.substr(0, 4) == "www.") host.remove_prefix(4);
  for (size_t i = 0; i < std::size(kReferrals); ++i) {
    std::string_view domain = kReferrals[i].domain;
    if (host == domain) return static_cast<int>(i);
    // The character before the suffix must be a dot: "a.kimi.com" matches "kimi.com" while
    // "notkimi.com" does not. The size test comes first so that the index cannot underflow.
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.') {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool valid_utf8_fast(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  // Tests eight bytes at once for a set high bit. memcpy is used because the text need not be
  // aligned for a 64-bit read.
  while (i + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  // Everything before i is ASCII, so the full check starts on a character boundary.
  return i == n || is_valid_utf8(text.substr(i));
}

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end of the year and January and
  // February belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days, and 719468 moves day 0 to 1970-01-01. For that date y is
  // 1969, era 4, yoe 369, doy 306 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table directly.
int days_in_month(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads 1..max_digits decimal digits at `pos`.
bool read_digits(std::string_view s, size_t& pos, size_t min_digits, size_t max_digits, int& out) {
  // On failure `out` is untouched but `pos` may have moved, so a caller has to give up on the
  // text. The callers ask for at most 4 digits, which keeps the value far from overflow.
  size_t start = pos;
  int value = 0;
  while (pos < s.size() && pos - start < max_digits && s[pos] >= '0' && s[pos] <= '9') {
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos - start < min_digits) return false;
  out = value;
  return true;
}

// Moves past the character only if it matches.
bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Skips white space from `pos`; returns the position of the next non-space character.
size_t skip_ws(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    size_t len = ws_at(s, pos);
    if (len == 0) break;
    pos += len;
  }
  return pos;
}

// Gives the text's size when no white space follows, so the result can be used directly as an end
// position.
size_t find_ws(std::string_view s, size_t pos) {
  while (pos < s.size() && ws_at(s, pos) == 0) ++pos;
  return pos;
}

// The second white-space-separated segment of the request, or the whole request when it has fewer.
std::string_view request_path(std::string_view request) {
  // "GET /a HTTP/1.1" gives "/a". A request of a single word such as "-", or one of white space
  // only, is returned whole, so its hits are still tallied.
  size_t first = skip_ws(request, 0);
  if (first == request.size()) return request;
  size_t after_first = find_ws(request, first);
  size_t second = skip_ws(request, after_first);
  if (second == request.size()) return request;
  size_t end = find_ws(request, second);
  return request.substr(second, end - second);
}

uint16_t parse_status(std::string_view rest) {
  size_t start = skip_ws(rest, 0);
  size_t end = find_ws(rest, start);
  std::string_view word = rest.substr(start, end - start);
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  // At most five digits are let through, so the 32-bit value cannot overflow; 65536 to 99999 are
  // turned away at the end. 0 stands for no usable status, as for "-".
  if (word.empty() || word.size() > 5) return 0;
  uint32_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value > 65535 ? 0 : static_cast<uint16_t>(value);
}

// Expects a year of up to four digits and a two-digit month and day; higher digits would be lost.
// Written by hand into a fixed buffer, without a formatting call.
void format_day(int y, int m, int d, std::string& out) {
  char buf[10] = {static_cast<char>('0' + y / 1000 % 10), static_cast<char>('0' + y / 100 % 10),
                  static_cast<char>('0' + y / 10 % 10),   static_cast<char>('0' + y % 10),
                  '-',
                  static_cast<char>('0' + m / 10),        static_cast<char>('0' + m % 10),
                  '-',
                  static_cast<char>('0' + d / 10),        static_cast<char>('0' + d % 10)};
  out.assign(buf, sizeof buf);
}

// Undoes the packing done in Counter::count: 20240305 gives 2024, then 202403 % 100 = 3, then 5,
// so "2024-03-05".
std::string day_text(int32_t key) {
  std::string out;
  format_day(key / 10000, key / 100 % 100, key % 100, out);
  return out;
}

// The grammar shared by parse_log_line and the counting loop; the day is left as numbers.
struct RawLine {
  LogTime time;
  // Views into the line that was parsed. They must be used before the splitter reuses or clears
  // its buffer.
  std::string_view path, referer, user_agent;
  uint16_t status = 0;
};

std::optional<RawLine> parse_raw(std::string_view line) {
  size_t open = line.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  size_t close = line.find(']', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  // The time is checked before the quotes are searched, so a line whose first brackets hold
  // something else is rejected early.
  auto time = parse_log_time(trim_fast(line.substr(open + 1, close - open - 1)));
  if (!time) return std::nullopt;
  // Three quoted fields are expected after the bracket: request (q1, q2), referer (q3, q4) and
  // user agent (q5, q6). A line with fewer quotes is not counted as parsed.
  size_t q1 = line.find('"', close + 1);
  if (q1 == std::string_view::npos) return std::nullopt;
  size_t q2 = line.find('"', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  size_t q3 = line.find('"', q2 + 1);
  if (q3 == std::string_view::npos) return std::nullopt;
  size_t q4 = line.find('"', q3 + 1);
  if (q4 == std::string_view::npos) return std::nullopt;
  size_t q5 = line.find('"', q4 + 1);
  if (q5 == std::string_view::npos) return std::nullopt;
  size_t q6 = line.find('"', q5 + 1);
  if (q6 == std::string_view::npos) return std::nullopt;

  RawLine out;
  out.time = *time;
  std::string_view path = request_path(line.substr(q1 + 1, q2 - q1 - 1));
  // The query is dropped so that "/a?x=1" and "/a?x=2" share one entry and do not use up the path
  // budget separately.
  out.path = path.substr(0, path.find('?'));
  // The status is the first word after the request's closing quote.
  out.status = parse_status(line.substr(q2 + 1));
  out.referer = line.substr(q3 + 1, q4 - q3 - 1);
  out.user_agent = line.substr(q5 + 1, q6 - q5 - 1);
  return out;
}

// A hash map from a text key that stops taking new keys at a count or byte budget.
class TextTally {
 public:
  TextTally(size_t max_keys, size_t max_bytes) : max_keys_(max_keys), max_bytes_(max_bytes) {}
  // Adds one hit; false when the key is new and the tally is full.
  bool add(const std::string& key) {
    auto it = map_.find(key);
    if (it != map_.end()) {
      ++it->second;
      return true;
    }
    // Known keys keep counting after the tally is full; only new ones are refused. The byte budget
    // counts key text alone, once per key, so a short key may still fit after a long one was
    // turned away.
    if (map_.size() >= max_keys_ || bytes_ + key.size() > max_bytes_) return false;
    bytes_ += key.size();
    map_.emplace(key, 1);
    return true;
  }
  std::unordered_map<std::string, uint64_t>& entries() { return map_; }

 private:
  size_t max_keys_, max_bytes_, bytes_ = 0;
  std::unordered_map<std::string, uint64_t> map_;
};

// Distinct sources in table order, and each rule's index among them.
struct SourceIndex {
  std::vector<std::string_view> names;
  std::vector<uint8_t> of_rule;
  SourceIndex() {
    for (const auto& rule : kReferrals) {
      size_t i = 0;
      while (i < names.size() && names[i] != rule.source) ++i;
      if (i == names.size()) names.push_back(rule.source);
      // The rules for chatgpt.com and chat.openai.com both map to 0, perplexity.ai to 1. The
      // number is used as a key byte, so it has to fit in 8 bits.
      of_rule.push_back(static_cast<uint8_t>(i));
    }
  }
};

const SourceIndex& sources() {
  static const SourceIndex index;
  return index;
}

// Collects the figures for one file. It keeps a reference to the limits, which must outlive it.
// Memory is bounded by the limits on days, paths and directories, and `capped` records that
// something was left out.
class Counter {
 public:
  explicit Counter(const ParseLimits& limits)
      : limits_(limits),
        bot_paths_(limits.max_paths, limits.max_path_bytes),
        ref_paths_(limits.max_paths, limits.max_path_bytes),
        dirs_(limits.max_dirs, limits.max_dir_bytes) {}

  // Lets the reader record the file size and where it stopped in the same object that finish hands
  // out.
  AccessLogStats& stats() { return stats_; }

  void line(std::string_view line) {
    // Counted before the checks, so the gap between total_lines and parsed_lines shows how many
    // lines were not understood.
    ++stats_.total_lines;
    if (!valid_utf8_fast(line)) return;
    auto raw = parse_raw(line);
    if (!raw) return;
    count(*raw);
  }

  void oversized_line() { ++stats_.total_lines; }

  // Can be called only once, since it empties the path tallies and moves the statistics away.
  AccessLogStats finish() {
    for (auto& [key, hits] : all_days_) stats_.all_days.emplace(day_text(key), hits);
    for (auto& [key, hits] : bot_days_) {
      // Reverses the key made in count: the low 8 bits are the table row, the rest is the packed
      // day.
      stats_.bot_days.emplace(std::pair{day_text(static_cast<int32_t>(key >> 8)),
                                        std::string(kCrawlers[key & 0xFF].sig.name)},
                              hits);
    }
    for (auto& [key, hits] : ref_days_) {
      stats_.ref_days.emplace(std::pair{day_text(static_cast<int32_t>(key >> 8)),
                                        std::string(sources().names[key & 0xFF])},
                              hits);
    }
    for (size_t i = 0; i < kCrawlerCount; ++i) {
      if (seen_crawlers_ & (1u << i)) {
        stats_.crawler_vendor.emplace(kCrawlers[i].sig.name, kCrawlers[i].sig.vendor);
      }
    }
    auto move_paths = [](TextTally& tally, std::vector<PathHits>& out, auto name_of) {
      auto& map = tally.entries();
      out.reserve(map.size());
      while (!map.empty()) {
        // Entries are taken out one at a time so that each node is freed once its path is copied;
        // the map and the finished list never both exist in full.
        auto node = map.extract(map.begin());
        std::string& key = node.key();
        // The first byte of the key is the crawler or source number, and the path starts at the
        // second.
        out.push_back({std::string(name_of(static_cast<uint8_t>(key[0]))), key.substr(1), node.mapped()});
      }
    };
    move_paths(bot_paths_, stats_.bot_paths, [](uint8_t i) { return kCrawlers[i].sig.name; });
    move_paths(ref_paths_, stats_.ref_paths, [](uint8_t i) { return sources().names[i]; });
    for (auto& [dir, hits] : dirs_.entries()) stats_.top_dirs.emplace(dir, hits);
    for (size_t i = 0; i < 5; ++i) {
      // Classes without hits are left out, not listed as 0.
      if (bot_status_[i]) stats_.bot_status.emplace(kStatusClasses[i], bot_status_[i]);
      if (all_status_[i]) stats_.all_status.emplace(kStatusClasses[i], all_status_[i]);
    }
    // Needs the explicit move, because a member is not moved on return by itself.
    return std::move(stats_);
  }

 private:
  void note_capped(bool tallied) {
    if (!tallied) stats_.capped = true;
  }

  void count(const RawLine& raw) {
    ++stats_.parsed_lines;
    const int64_t ts = raw.time.ts;
    // Compared as minimum and maximum because the lines of a log need not be in time order.
    if (!stats_.first_ts || ts < *stats_.first_ts) stats_.first_ts = ts;
    if (!stats_.last_ts || ts > *stats_.last_ts) stats_.last_ts = ts;

    // Day and hour are taken as written in the log, in its own offset, whereas ts is UTC. Near
    // midnight the two can name different dates.
    const int32_t day = raw.time.year * 10000 + raw.time.month * 100 + raw.time.day;
    bool day_known = true;
    if (auto it = all_days_.find(day); it != all_days_.end()) {
      ++it->second;
    } else if (all_days_.size() < limits_.max_days) {
      all_days_.emplace(day, 1);
    } else {
      // Totals, status and path counts still include a line whose day is refused.
      day_known = false;  // the per-day tallies below stay bounded by the day cap
      stats_.capped = true;
    }
    const size_t klass = status_index(raw.status);
    ++all_status_[klass];

    int crawler = crawler_index(raw.user_agent);
    if (crawler >= 0) {
      ++stats_.crawler_hits;
      seen_crawlers_ |= 1u << crawler;
      // Widened before the shift: 20240305 << 8 is about 5.2 billion, more than 32 bits hold.
      if (day_known) ++bot_days_[(int64_t{day} << 8) | crawler];
      if (!raw.path.empty()) {
        // One string holds the row number followed by the path, so a single tally covers all
        // crawlers. key_ is a member so that its buffer is reused. A leading zero byte for row 0
        // does no harm in a std::string.
        key_.assign(1, static_cast<char>(crawler));
        key_.append(raw.path);
        note_capped(bot_paths_.add(key_));
        // The key buffer can be overwritten here because the tally stored its own copy of the path
        // key.
        key_.assign(path_top_dir(raw.path));
        note_capped(dirs_.add(key_));
      }
      ++bot_status_[klass];
      ++stats_.bot_hours[static_cast<size_t>(raw.time.hour)];
      // A crawler's visit ends here, so a line is never counted as both crawler and referral, even
      // if its referer matches a rule.
      return;
    }
    int rule = referral_index(raw.referer, host_);
    if (rule < 0) return;
    ++stats_.referrer_hits;
    // Keyed by source, not by rule, so visits from two domains of one source add up.
    const uint8_t source = sources().of_rule[static_cast<size_t>(rule)];
    if (day_known) ++ref_days_[(int64_t{day} << 8) | source];
    if (!raw.path.empty()) {
      key_.assign(1, static_cast<char>(source));
      key_.append(raw.path);
      note_capped(ref_paths_.add(key_));
    }
  }

  const ParseLimits& limits_;
  AccessLogStats stats_;
  std::unordered_map<int32_t, uint64_t> all_days_;
  std::unordered_map<int64_t, uint64_t> bot_days_, ref_days_;
  TextTally bot_paths_, ref_paths_, dirs_;
  uint64_t bot_status_[5] = {}, all_status_[5] = {};
  uint32_t seen_crawlers_ = 0;
  std::string host_, key_;
};

// Cuts a byte stream into lines: "\n" ends a line, one "\r" before it goes too, the last line may lack
// its newline. A line longer than the limit is skipped up to its newline without being buffered.
class LineSplitter {
 public:
  // The counter is held by reference and must outlive the splitter.
  LineSplitter(Counter& counter, size_t max_line) : counter_(counter), max_line_(max_line) {}

  void feed(const char* data, size_t size) {
    while (size > 0) {
      const auto* nl = static_cast<const char*>(std::memchr(data, '\n', size));
      const size_t len = nl ? static_cast<size_t>(nl - data) : size;
      // The rest of an overlong line is dropped until its newline; it was already counted when the
      // limit was passed.
      if (skipping_) {
        if (nl) skipping_ = false;
      } else if (pending_.size() + len > max_line_) {
        counter_.oversized_line();
        pending_.clear();
        skipping_ = nl == nullptr;
      } else if (nl && pending_.empty()) {
        // A line lying whole inside the chunk is passed on without a copy; only lines that span
        // chunks go through pending_.
        emit(std::string_view(data, len));
      } else {
        pending_.append(data, len);
        if (nl) {
          emit(pending_);
          pending_.clear();
        }
      }
      // Consumes the newline as well, so the next round starts at the following line.
      const size_t used = nl ? len + 1 : len;
      data += used;
      size -= used;
    }
  }

  // End of input: the last line without its newline counts.
  void finish() {
    // Input that ends with a newline leaves nothing pending, so no empty extra line is counted.
    // Without a "\n" a final "\r" is kept.
    if (!pending_.empty()) counter_.line(pending_);
    pending_.clear();
  }
  // The input broke off: a partial last line is not a line.
  void abandon() { pending_.clear(); }

 private:
  void emit(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    counter_.line(line);
  }

  Counter& counter_;
  size_t max_line_;
  std::string pending_;
  bool skipping_ = false;
};

std::string errno_text(int err) { return std::strerror(err); }

// prefix + cause, built by appending (GCC 12 misreads `std::string(prefix) + "..."` under -O2).
std::string with_cause(std::string_view prefix, std::string_view cause) {
  std::string out;
  out.reserve(prefix.size() + cause.size());
  out.append(prefix).append(cause);
  return out;
}

// Reads into `buf`; returns bytes read, 0 at end, -1 on error (errno set).
ssize_t read_some(int fd, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    // A read interrupted by a signal is tried again instead of being reported as a failure.
    if (n >= 0 || errno != EINTR) return n;
  }
}

constexpr size_t kPlainChunk = 256 * 1024;
constexpr size_t kGzipInput = 32 * 1024;
constexpr size_t kGzipOutput = 256 * 1024;

void read_plain(int fd, LineSplitter& lines, AccessLogStats& stats) {
  std::vector<char> buf(kPlainChunk);
  uint64_t taken = 0;
  for (;;) {
    ssize_t n = read_some(fd, buf.data(), buf.size());
    if (n < 0) {
      // The lines counted so far stay in the result; only the reason and the number of bytes read
      // are added.
      stats.stopped_early = with_cause("读取失败：", errno_text(errno));
      stats.stopped_at_byte = taken;
      lines.abandon();
      return;
    }
    if (n == 0) break;
    taken += static_cast<uint64_t>(n);
    lines.feed(buf.data(), static_cast<size_t>(n));
  }
  lines.finish();
}

// Every member of the stream in turn; a damaged or truncated stream ends the reading.
void read_gzip(int fd, LineSplitter& lines, AccessLogStats& stats) {
  z_stream zs{};
  // 16 added to the window bits makes zlib expect a gzip header and trailer, not a zlib one.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    stats.stopped_early = "gzip 解码器初始化失败";
    return;
  }
  std::vector<unsigned char> in(kGzipInput);
  std::vector<unsigned char> out(kGzipOutput);
  bool at_eof = false;
  bool member_done = false;  // the last member ended and no byte of a next one was seen yet
  uint64_t read_total = 0;   // bytes read from the file; those still in `in` are not taken yet
  uint64_t next_member_at = 0;  // where the member after a finished one starts
  auto stop = [&](std::string why) {
    stats.stopped_early = std::move(why);
    // Bytes still waiting in the input buffer are subtracted, so this is how far decoding got, not
    // how far the file was read. It must be computed before inflateEnd.
    stats.stopped_at_byte = read_total - zs.avail_in;
    lines.abandon();
    inflateEnd(&zs);
  };
  for (;;) {
    // New input is read only when the buffer is used up, since next_in and avail_in are reset to
    // its start.
    if (zs.avail_in == 0 && !at_eof) {
      ssize_t n = read_some(fd, reinterpret_cast<char*>(in.data()), in.size());
      if (n < 0) return stop(with_cause("读取失败：", errno_text(errno)));
      if (n == 0) at_eof = true;
      read_total += static_cast<uint64_t>(n);
      zs.next_in = in.data();
      zs.avail_in = static_cast<uInt>(n);
    }
    if (zs.avail_in == 0 && at_eof) {
      // The end of the file is a proper end only directly after a finished member; anywhere else
      // the stream was cut short.
      if (!member_done) return stop("gzip 数据不完整");
      break;
    }
    // The reset waits until more bytes are present. Done right at the end of a member, it would
    // make a normal end of file look like a truncated next member.
    if (member_done) {
      inflateReset(&zs);
      member_done = false;
      // Everything consumed so far belongs to finished members, so this is the offset of the next
      // one.
      next_member_at = read_total - zs.avail_in;
    }
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // inflateReset sets total_in to 0, so 0 here means that no byte of the current member was
    // consumed by an earlier call.
    const uLong before = zs.total_in;
    int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = out.size() - zs.avail_out;
    // Output is passed on before the return code is looked at, so text decoded just before a fault
    // still counts.
    if (produced > 0) lines.feed(reinterpret_cast<const char*>(out.data()), produced);
    if (rc == Z_STREAM_END) {
      member_done = true;
    } else if (rc == Z_BUF_ERROR) {
      // No progress possible: more input is needed (handled above) or the stream is cut short.
      if (at_eof && zs.avail_in == 0) return stop("gzip 数据不完整");
    } else if (rc != Z_OK) {
      // Only a failure right at the start of a later member counts as foreign trailing data; a
      // failure in the first member, or further into a later one, is reported as damage.
      if (next_member_at > 0 && before == 0) {
        // Bytes after the last whole member that start no member: where they start is where it stopped.
        stop("gzip 数据之后有无法识别的内容");
        // Overrides the position set by stop, which includes the bytes inflate tried: with a first
        // member of 1000 bytes the result is 1000.
        stats.stopped_at_byte = next_member_at;
        return;
      }
      return stop(with_cause("gzip 数据损坏：", zs.msg ? zs.msg : "unknown error"));
    }
  }
  inflateEnd(&zs);
  lines.finish();
}

}  // namespace

const std::vector<CrawlerSignature>& crawler_table() {
  // Built on the first call and then shared, in matching order.
  static const std::vector<CrawlerSignature> table = [] {
    std::vector<CrawlerSignature> rows;
    for (const auto& row : kCrawlers) rows.push_back(row.sig);
    return rows;
  }();
  return table;
}

const std::vector<ReferralRule>& referral_table() {
  static const std::vector<ReferralRule> table(std::begin(kReferrals), std::end(kReferrals));
  return table;
}

const CrawlerSignature* match_crawler(std::string_view user_agent) {
  // The pointer refers to the static table, so it stays valid and must not be freed.
  int i = crawler_index(user_agent);
  return i < 0 ? nullptr : &kCrawlers[i].sig;
}

std::optional<std::string_view> referral_source(std::string_view referer) {
  std::string scratch;
  int i = referral_index(referer, scratch);
  if (i < 0) return std::nullopt;
  // The result refers to the static rules and not to scratch, so it outlives this call.
  return kReferrals[i].source;
}

std::string_view status_class(uint16_t status) { return kStatusClasses[status_index(status)]; }

std::string_view path_top_dir(std::string_view path) {
  // "/blog/a" gives "/blog", "/index.html" gives "/", and a path that does not start with a slash
  // gives an empty text.
  if (path.empty() || path.front() != '/') return {};
  size_t second = path.find('/', 1);
  if (second == std::string_view::npos) return "/";
  return path.substr(0, second);
}

std::string_view crawler_display_name(std::string_view name) {
  for (const auto& row : kCrawlers) {
    if (row.sig.name == name) return row.display;
  }
  return {};
}

std::optional<LogTime> parse_log_time(std::string_view s) {
  static const std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                             "jul", "aug", "sep", "oct", "nov", "dec"};
  size_t pos = 0;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, off_h = 0, off_m = 0;
  if (!read_digits(s, pos, 1, 2, day) || !expect(s, pos, '/')) return std::nullopt;
  // Makes sure that three characters are left for the month name before they are cut out.
  if (pos + 3 > s.size()) return std::nullopt;
  std::string month_name;
  lower_ascii_into(s.substr(pos, 3), month_name);
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    if (kMonths[i] == month_name) month = i + 1;
  }
  if (month == 0) return std::nullopt;
  pos += 3;
  if (!expect(s, pos, '/') || !read_digits(s, pos, 4, 4, year) || !expect(s, pos, ':')) return std::nullopt;
  if (!read_digits(s, pos, 1, 2, hour) || !expect(s, pos, ':')) return std::nullopt;
  if (!read_digits(s, pos, 1, 2, minute) || !expect(s, pos, ':')) return std::nullopt;
  if (!read_digits(s, pos, 1, 2, second)) return std::nullopt;
  // At least one space is required before the offset, and further ones are skipped.
  if (!expect(s, pos, ' ')) return std::nullopt;
  while (pos < s.size() && s[pos] == ' ') ++pos;
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
  const int sign = s[pos] == '-' ? -1 : 1;
  ++pos;
  if (!read_digits(s, pos, 2, 2, off_h)) return std::nullopt;
  // Accepts both "+0800" and "+08:00".
  if (pos < s.size() && s[pos] == ':') ++pos;
  // Nothing may follow the offset, so trailing text makes the whole time invalid.
  if (!read_digits(s, pos, 2, 2, off_m) || pos != s.size()) return std::nullopt;
  // The month is known to be 1 to 12 here, which days_in_month needs for its table.
  if (day < 1 || month < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59 || off_h > 23 || off_m > 59) return std::nullopt;
  const int64_t local = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                        hour * 3600 + minute * 60 + second;
  LogTime t;
  // The offset is subtracted to reach UTC: "05/Mar/2024:08:15:00 +0800" is 1709626500 as local
  // seconds, less 28800 gives 1709597700, which is 00:15 UTC.
  t.ts = local - sign * (off_h * 3600 + off_m * 60);
  // The calendar fields keep the local values, and the per-day and per-hour figures are built on
  // them.
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  return t;
}

std::optional<ParsedLogLine> parse_log_line(std::string_view line) {
  auto raw = parse_raw(line);
  if (!raw) return std::nullopt;
  ParsedLogLine out;
  out.ts = raw->time.ts;
  // Unlike the counting loop, which keeps the day as a number, this turns it into text for every
  // line.
  format_day(raw->time.year, raw->time.month, raw->time.day, out.day);
  out.hour = raw->time.hour;
  out.path = raw->path;
  out.status = raw->status;
  out.referer = raw->referer;
  out.user_agent = raw->user_agent;
  return out;
}

Expected<AccessLogStats, std::string> parse_access_log(const std::filesystem::path& path, const ParseLimits& limits) {
  // Only a regular file is read: a FIFO or device never blocks the import, and the kernel's files
  // under /proc and /sys (the process's environment among them) are no access log.
  auto file = open_regular_file(path);
  if (!file) return unexpected(with_cause(kOpenFailed, file.error().text));
  const FileHandle& fd = file->handle;

  unsigned char magic[2];
  size_t got = 0;
  // pread leaves the file position at 0, so the reader chosen below starts with these two bytes
  // again. The loop covers short reads, and a file of fewer than two bytes is refused.
  while (got < 2) {
    ssize_t n = ::pread(fd.get(), magic + got, 2 - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(with_cause(kReadFailed, errno_text(errno)));
    if (n == 0) return unexpected(with_cause(kReadFailed, "unexpected end of file"));
    got += static_cast<size_t>(n);
  }

  // Declared before the splitter, which keeps a reference to it.
  Counter counter(limits);
  counter.stats().file_size = file->size;
  LineSplitter lines(counter, limits.max_line_bytes);
  // 1F 8B is the gzip signature. The content decides, so a compressed log is recognised whatever
  // its file name.
  if (magic[0] == 0x1F && magic[1] == 0x8B) {
    read_gzip(fd.get(), lines, counter.stats());
  } else {
    read_plain(fd.get(), lines, counter.stats());
  }
  // Also reached when the reader stopped early; the caller learns of that from stopped_early in
  // the statistics.
  return counter.finish();
}

}  // namespace veltora::traffic
