#include "sources/content_items.h"

#include <algorithm>

#include "core/clock.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "database/pool.h"
#include "database/repos/content_items.h"
#include "database/repos/projects.h"
#include "sources/competitor_sites.h"
#include "sources/texts.h"

namespace veltora::sources {

namespace {

constexpr const char* kLogTarget = "veltora_lib::sources::content_items";

constexpr const char* kListItems =
    "SELECT id, url, title, note, domain, citations_matched, last_status, last_checked_at, added_at "
    "FROM content_items WHERE project_id = ? ORDER BY added_at DESC, rowid DESC";

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (fold(text[i]) != fold(prefix[i])) return false;
  }
  return true;
}

// Length of the UTF-8 character starting at `text[i]` as SQLite's LIKE steps over it.
size_t char_len(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t n = 1;
  if (lead >= 0xC0) {
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
  }
  return n;
}

// SQL LIKE without ESCAPE: "%" any run, "_" any one character, ASCII letters without case.
bool like(std::string_view text, std::string_view pattern) {
  size_t t = 0;
  for (size_t p = 0; p < pattern.size(); ++p) {
    const char c = pattern[p];
    if (c == '%') {
      std::string_view rest = pattern.substr(p + 1);
      for (size_t from = t; from <= text.size(); from += from < text.size() ? char_len(text, from) : 1) {
        if (like(text.substr(from), rest)) return true;
      }
      return false;
    }
    if (t >= text.size()) return false;
    if (c == '_') {
      t += char_len(text, t);
    } else if (fold(text[t]) == fold(c)) {
      ++t;
    } else {
      return false;
    }
  }
  return t == text.size();
}

ContentItem read_item(const db::Statement& st) {
  return {st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), 0, st.int64(8)};
}

using IndexByText = TextMap<std::vector<size_t>>;

// The counts of all items in one pass over the project's citations. Items whose host holds no
// LIKE wildcard are found through the host between "//" and the next "/" (a host holds no "/"); the
// others are tested one by one. Each citation counts once per item.
std::vector<int64_t> count_citations(db::DbPool& pool, const std::string& project_id,
                                     const std::vector<ContentItem>& items) {
  std::vector<int64_t> counts(items.size(), 0);
  if (items.empty()) return counts;
  IndexByText by_host;
  IndexByText by_url;
  std::vector<size_t> wildcard;
  for (size_t i = 0; i < items.size(); ++i) {
    by_url[items[i].url].push_back(i);
    if (items[i].domain.find_first_of("_%") != std::string::npos) {
      wildcard.push_back(i);
    } else {
      by_host[ascii_lower(items[i].domain)].push_back(i);
    }
  }
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT s.citations FROM answer_snapshots s JOIN probe_runs pr ON pr.id = s.run_id WHERE pr.project_id = ?");
  st.bind(1, project_id);
  // Lists that are not plain strings are read the way json_each reads them (a malformed list as
  // empty), so one bad row never spoils the others.
  auto elements = conn->prepare(
      "SELECT value FROM json_each(CASE WHEN json_valid(?1) THEN ?1 ELSE '[]' END) WHERE value IS NOT NULL");
  std::vector<std::string_view> views;
  std::vector<std::string> owned;
  std::vector<uint64_t> counted_at(items.size(), 0);  // the citation number an item last counted
  uint64_t citation = 0;
  std::string host;
  auto count = [&](const std::vector<size_t>& hits) {
    for (size_t i : hits) {
      if (counted_at[i] == citation) continue;
      counted_at[i] = citation;
      ++counts[i];
    }
  };
  while (st.step()) {
    const std::string list = st.text(0);
    views.clear();
    if (!plain_string_list_views(list, views)) {
      views.clear();
      owned.clear();
      elements.reset();
      elements.bind(1, list);
      while (elements.step()) owned.push_back(elements.text(0));
      views.assign(owned.begin(), owned.end());
    }
    for (std::string_view value : views) {
      ++citation;
      if (auto it = by_url.find(value); it != by_url.end()) count(it->second);
      for (size_t at = value.find("//"); at != std::string_view::npos; at = value.find("//", at + 1)) {
        const size_t start = at + 2;
        const size_t slash = value.find('/', start);
        if (slash == std::string_view::npos) break;
        host.assign(value.substr(start, slash - start));
        for (char& c : host) c = fold(c);
        if (auto it = by_host.find(host); it != by_host.end()) count(it->second);
        if (host.starts_with("www.")) {
          if (auto it = by_host.find(std::string_view(host).substr(4)); it != by_host.end()) count(it->second);
        }
        // Hosts are stored in their ASCII form ("xn--…"): a host written in its own script, or
        // percent-encoded, is compared in that form too. A port or user name keeps it apart as above.
        if (host.find_first_of(":@") == std::string::npos &&
            std::any_of(host.begin(), host.end(), [](char c) { return c == '%' || (c & 0x80) != 0; })) {
          if (auto ascii = normalize_domain("https://" + host + "/")) {
            if (auto it = by_host.find(*ascii); it != by_host.end()) count(it->second);
          }
        }
      }
      for (size_t i : wildcard) {
        if (counted_at[i] != citation && citation_matches(value, items[i].domain, items[i].url)) count({i});
      }
    }
  }
  return counts;
}

}  // namespace

bool citation_matches(std::string_view value, std::string_view domain, std::string_view url) {
  const std::string d(domain);
  return value == url || like(value, "%//" + d + "/%") || like(value, "%//www." + d + "/%");
}

ContentItem add_content_item(db::DbPool& pool, const std::string& project_id, std::string_view url,
                             const std::optional<std::string>& title, std::string_view note) {
  std::optional<std::string> host = site_host(url);
  if (!host) throw Refusal(texts::kInvalidUrl);
  db::require_project(pool, project_id);
  const std::string_view entered = trim_ws(url);
  std::string stored(entered);
  // Schemes are case-insensitive: "HTTPS://x" must not become "https://HTTPS://x".
  if (!starts_with_ascii_ci(entered, "http://") && !starts_with_ascii_ci(entered, "https://")) {
    stored = "https://" + stored;
  }
  const std::string_view trimmed_title = title ? trim_ws(*title) : std::string_view();
  ContentItem item{new_uuid_v4(),
                   stored,
                   std::string(trimmed_title.empty() ? entered : trimmed_title),
                   std::string(trim_ws(note)),
                   std::move(*host),
                   0,
                   unix_now()};

  auto conn = pool.acquire();
  // One write transaction: two quick adds cannot both pass the duplicate or the limit check.
  db::Transaction tx(*conn);
  int64_t existing = 0;
  {
    auto st = conn->prepare(kListItems);
    st.bind(1, project_id);
    while (st.step()) {
      if (st.text(1) == item.url) throw Refusal(texts::kDuplicateUrl);
      ++existing;
    }
  }
  if (existing >= kContentItemLimit) throw Refusal(texts::kItemLimit);
  db::insert_content_item(*conn, {item.id, project_id, item.url, item.title, item.note, item.domain, item.added_at});
  tx.commit();
  return item;
}

std::vector<ContentItem> list_content_items(db::DbPool& pool, const std::string& project_id) {
  std::vector<ContentItem> items;
  {
    auto conn = pool.acquire();
    auto st = conn->prepare(kListItems);
    st.bind(1, project_id);
    while (st.step()) items.push_back(read_item(st));
  }
  try {
    std::vector<int64_t> counts = count_citations(pool, project_id, items);
    for (size_t i = 0; i < items.size(); ++i) items[i].citations_matched = counts[i];
  } catch (const std::exception& e) {
    // The list still serves, with counts of 0.
    VLOG_WARN(kLogTarget, texts::kLogContentCountFailed, e.what());
  }
  return items;
}

void remove_content_item(db::DbPool& pool, const std::string& item_id) {
  db::delete_content_item(pool, item_id);
}

}  // namespace veltora::sources
