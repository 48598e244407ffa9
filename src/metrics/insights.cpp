/*
 * Computes three views of a project's latest run sets: how the brand fares against its configured
 * competitors, a matrix of questions by platform, and a brand portrait that the parser model draws
 * from answer excerpts. The first two only read stored verdicts and are recomputed on each call.
 * The portrait is kept in settings and returned from there unless the caller forces a new one.
 * Building it gathers excerpts, calls the model, parses the reply, compares it with the previous
 * portrait and stores the result for the next call.
 */
#include "metrics/insights.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "ai/model_client.h"
#include "ai/parser_setup.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/unicode.h"
#include "database/pool.h"
#include "database/repos/projects.h"
#include "database/settings.h"
#include "metrics/run_sets.h"
#include "platforms/catalog.h"

namespace veltora::metrics {
namespace {

using nlohmann::json;

// Only A to Z are folded; all other bytes, such as those of Chinese names in UTF-8, must be equal
// as they stand. Folding never changes the length, so differing sizes settle the answer at once.
bool equal_ignoring_ascii_case(std::string_view x, std::string_view y) {
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(x[i]) != fold(y[i])) return false;
  }
  return true;
}

// The configured competitor names; nullopt when the stored text is not a JSON list of texts.
std::optional<std::vector<std::string>> configured_competitors(db::DbPool& pool, const std::string& project_id) {
  std::optional<std::string> stored;
  {
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT competitors FROM projects WHERE id = ?");
    st.bind(1, project_id);
    if (st.step()) stored = st.text(0);
  }
  // An unknown project ends as nullopt, like unreadable text, and compute_competitor_stats reports
  // both as not configured.
  if (!stored) return std::nullopt;
  return parse_string_list(*stored);
}

// The configured names an answer's details report, each at most once.
std::vector<std::string> named_competitors(const std::string& details_text, const std::vector<std::string>& configured) {
  std::vector<std::string> matched;
  std::optional<json> details = parse_json(details_text);
  if (!details || !details->is_object()) return matched;
  // Both lists feed the same `matched`, so a name found here and again under first_seen counts
  // once for the answer.
  if (const json* listed = json_member(*details, "competitors"); listed && listed->is_array()) {
    for (const json& item : *listed) {
      if (item.is_string()) match_configured_competitors(item.get_ref<const std::string&>(), configured, matched);
    }
  }
  if (const json* seen = json_member(*details, "first_seen"); seen && seen->is_array()) {
    constexpr std::string_view kPrefix = "competitor:";
    for (const json& item : *seen) {
      const json* tag = json_member(item, "tag");
      if (!tag || !tag->is_string()) continue;
      // The tag "competitor:Alpha" passes "Alpha" on, and tags with another prefix are ignored.
      // The view points into `details`, which lives until the function returns.
      std::string_view text = tag->get_ref<const std::string&>();
      if (text.size() >= kPrefix.size() && text.starts_with(kPrefix)) {
        match_configured_competitors(text.substr(kPrefix.size()), configured, matched);
      }
    }
  }
  return matched;
}

// A question with at least one answer that names a configured competitor but not the brand. `key`
// is the question id, or the question text where the answer has no id. `platforms` counts by
// provider id and adds up to `hijacks`.
struct HijackedQuestion {
  std::string key;
  std::string question;
  int64_t hijacks = 0;
  std::map<std::string, int64_t> platforms;
};

// A zero denominator means there is nothing to measure, so the result is null and not 0. The
// fraction is left unrounded.
json rate_or_null(int64_t numerator, int64_t denominator) {
  if (denominator == 0) return nullptr;
  return finite_or_null(static_cast<double>(numerator) / static_cast<double>(denominator));
}

}  // namespace

// Appends to `matched` without clearing it, so several calls for one answer build up a single list
// without repeats. One detected text can match more than one configured name.
void match_configured_competitors(std::string_view detected, const std::vector<std::string>& configured,
                                  std::vector<std::string>& matched) {
  for (const std::string& name : configured) {
    bool already = std::any_of(matched.begin(), matched.end(),
                               [&](const std::string& m) { return equal_ignoring_ascii_case(m, name); });
    if (already) continue;
    // The text must equal the name up to ASCII case, or contain it in its exact case: for the
    // configured "Alpha", both "alpha" and "Alpha Pro" match, but "alpha pro" does not. The
    // configured spelling is what gets stored, so counters keyed by it line up with the configured
    // list.
    if (equal_ignoring_ascii_case(detected, name) || detected.find(name) != std::string_view::npos) {
      matched.push_back(name);
    }
  }
}

json compute_competitor_stats(db::DbPool& pool, const std::string& project_id) {
  std::optional<std::vector<std::string>> configured = configured_competitors(pool, project_id);
  // Readers must check `configured` first, since none of the other members exist in this form.
  if (!configured || configured->empty()) return {{"configured", false}};

  int64_t samples = 0, brand_mentions = 0, wins = 0, losses = 0, hijacks = 0;
  std::unordered_map<std::string, int64_t> mentions, competitor_hijacks;
  std::vector<HijackedQuestion> questions;
  // Holds positions in `questions` and not pointers, because growing the vector would invalidate
  // pointers to its elements.
  std::unordered_map<std::string, size_t> question_index;
  {
    auto conn = pool.acquire();
    // Questions are listed in the order they are first met, and the answers were always met in
    // this order: platforms as they first appear among the project's runs, then by run, answer and
    // verdict. A covering index would walk them otherwise.
    auto st = conn->prepare(run_set_with(RunSet::Latest) +
                            "SELECT rs.provider, COALESCE(s.question_id, s.question_text), s.question_text, "
                            "a.brand_mentioned, a.mention_rank, a.details_json FROM run_set rs "
                            "JOIN probe_runs pr ON pr.id = rs.id "
                            "JOIN answer_snapshots s ON s.run_id = rs.id "
                            "JOIN analysis_results a ON a.snapshot_id = s.id "
                            "ORDER BY (SELECT MIN(f.rowid) FROM probe_runs f WHERE f.project_id = ?1 "
                            "AND f.provider = rs.provider), pr.rowid, s.rowid, a.rowid");
    st.bind(1, project_id);
    while (st.step()) {
      // A row is one verdict joined to its answer. Answers without a verdict give no row and so
      // are missing from every figure here.
      ++samples;
      std::vector<std::string> matched = named_competitors(st.text(5), *configured);
      // Counted whether or not the brand is named, so a competitor's mentions include its hijacks.
      for (const std::string& name : matched) ++mentions[name];
      bool brand = st.int64(3) != 0;
      std::optional<int64_t> rank = st.opt_int64(4);
      // Rank 1 is a win and rank 2 or lower on the list a loss; a competitor named without the
      // brand is a hijack. A brand mention without a rank adds to brand_mentions only, and an
      // answer naming neither side adds to samples only.
      if (brand) {
        ++brand_mentions;
        if (rank && *rank == 1) ++wins;
        if (rank && *rank >= 2) ++losses;
      } else if (!matched.empty()) {
        ++hijacks;
        for (const std::string& name : matched) ++competitor_hijacks[name];
        std::string key = st.text(1);
        // questions.size() is the position the new element is about to take, so the push_back has
        // to follow before anything else is added. A question keeps the text of the first answer
        // met for it.
        auto [it, added] = question_index.try_emplace(key, questions.size());
        if (added) questions.push_back({key, st.text(2), 0, {}});
        HijackedQuestion& q = questions[it->second];
        ++q.hijacks;
        ++q.platforms[st.text(0)];
      }
    }
  }
  // Competitors are configured but there are no verdicts yet: this short form carries no rates or
  // lists, so `samples` has to be checked before they are read.
  if (samples == 0) return {{"configured", true}, {"samples", 0}};

  struct Entry {
    const std::string* name;
    int64_t mentions, hijacks;
  };
  std::vector<Entry> entries;
  int64_t competitor_mentions = 0;
  // operator[] gives 0 for a competitor that was never seen, so it is still listed. The name
  // pointers look into *configured, which stays unchanged until the function returns.
  for (const std::string& name : *configured) {
    entries.push_back({&name, mentions[name], competitor_hijacks[name]});
    competitor_mentions += entries.back().mentions;
  }
  // The stable sort keeps competitors with equal mentions in their configured order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.mentions > y.mentions; });
  json competitors = json::array();
  for (const Entry& e : entries) {
    competitors.push_back({{"name", *e.name},
                           {"mentionRate", rate_or_null(e.mentions, samples)},
                           {"mentions", e.mentions},
                           {"hijacks", e.hijacks}});
  }

  // Ties keep the order in which the questions were first met, which is what the statement's ORDER
  // BY fixes.
  std::stable_sort(questions.begin(), questions.end(),
                   [](const HijackedQuestion& x, const HijackedQuestion& y) { return x.hijacks > y.hijacks; });
  json hijacked = json::array();
  for (const HijackedQuestion& q : questions) {
    json platforms = json::object();
    for (const auto& [platform, count] : q.platforms) platforms[platform] = count;
    hijacked.push_back({{"questionId", q.key}, {"question", q.question}, {"hijacks", q.hijacks}, {"platforms", platforms}});
  }

  // With 6 brand mentions and 4 competitor mentions, sov is 6 / 10 = 0.6. With 3 wins, 1 loss and
  // 2 hijacks, winRate is 3 / 6 = 0.5; brand mentions without a rank are not part of that
  // denominator.
  return {{"configured", true},
          {"samples", samples},
          {"brandMentions", brand_mentions},
          {"brandMentionRate", rate_or_null(brand_mentions, samples)},
          {"competitors", std::move(competitors)},
          {"sov", rate_or_null(brand_mentions, brand_mentions + competitor_mentions)},
          {"winRate", rate_or_null(wins, wins + losses + hijacks)},
          {"wins", wins},
          {"losses", losses},
          {"hijacks", hijacks},
          {"hijackedQuestions", std::move(hijacked)}};
}

std::vector<QuestionPlatformStat> latest_question_stats(db::DbPool& pool, const std::string& project_id) {
  std::vector<QuestionPlatformStat> rows;
  auto conn = pool.acquire();
  // AVG skips answers without a rank: ranks 1 and 3 beside an unranked answer give 2.0, and
  // avg_rank is empty only when the whole group has none. The rows come in the order of each
  // group's earliest stored answer, and build_question_matrix takes its row and column order from
  // that.
  auto st = conn->prepare(run_set_with(RunSet::Latest) +
                          "SELECT COALESCE(s.question_id, s.question_text), s.question_text, rs.provider, COUNT(*), "
                          "SUM(a.brand_mentioned), AVG(a.mention_rank) FROM run_set rs "
                          "JOIN answer_snapshots s ON s.run_id = rs.id "
                          "JOIN analysis_results a ON a.snapshot_id = s.id "
                          "GROUP BY s.question_text, rs.provider ORDER BY MIN(s.rowid)");
  st.bind(1, project_id);
  while (st.step()) {
    rows.push_back({st.text(0), st.text(1), st.text(2), st.int64(3), st.int64(4), st.opt_real(5)});
  }
  return rows;
}

json build_question_matrix(db::DbPool& pool, const std::string& project_id) {
  std::vector<QuestionPlatformStat> stats = latest_question_stats(pool, project_id);
  auto rate = [](int64_t mentioned, int64_t samples) {
    return samples < 1 ? 0.0 : static_cast<double>(mentioned) / static_cast<double>(samples);
  };
  // The vectors keep the first-met order of columns and rows. The maps serve lookup only, as their
  // own order is by key or unspecified.
  std::vector<std::string> providers, keys;
  std::map<std::pair<std::string, std::string>, json> cells;
  std::unordered_map<std::string, std::pair<int64_t, int64_t>> totals;
  for (const auto& row : stats) {
    if (std::find(providers.begin(), providers.end(), row.provider) == providers.end()) providers.push_back(row.provider);
    // Has to be tested before totals[...] below creates the entry, otherwise no key would ever be
    // added to `keys`.
    if (!totals.count(row.question_key)) keys.push_back(row.question_key);
    cells[{row.question_key, row.provider}] = {
        {"samples", row.samples},
        {"mentioned", row.mentioned},
        {"rate", finite_or_null(rate(row.mentioned, row.samples))},
        {"avgRank", row.avg_rank ? finite_or_null(*row.avg_rank) : json(nullptr)}};
    auto& sums = totals[row.question_key];
    sums.first += row.samples;
    sums.second += row.mentioned;
  }

  std::unordered_map<std::string, std::string> pool_texts;
  {
    // The texts come from the project's question pool as it is now. A key without an entry there,
    // such as one that is itself a question text, gets an empty `question` below.
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT id, question FROM question_pool WHERE project_id = ?");
    st.bind(1, project_id);
    while (st.step()) pool_texts.emplace(st.text(0), st.text(1));
  }

  json rows = json::array();
  for (const std::string& key : keys) {
    json row_cells = json::object();
    for (const std::string& provider : providers) {
      // A question that a platform has no verdicts for gets no cell at all, which differs from a
      // cell with rate 0.
      auto cell = cells.find({key, provider});
      if (cell != cells.end()) row_cells[provider] = cell->second;
    }
    // The total rate is taken from the summed counts, not from the cell rates: 1 of 2 on one
    // platform and 8 of 8 on another give 9 / 10 = 0.9, not 0.75.
    const auto& [samples, mentioned] = totals[key];
    auto text = pool_texts.find(key);
    rows.push_back({{"questionId", key},
                    {"question", text == pool_texts.end() ? std::string() : text->second},
                    {"cells", std::move(row_cells)},
                    {"total", {{"samples", samples}, {"mentioned", mentioned}, {"rate", finite_or_null(rate(mentioned, samples))}}}});
  }
  return {{"providers", providers}, {"rows", std::move(rows)}};
}

// The numbers serve only to compare two verdicts. Any text other than the two below ranks with the
// negative ones.
int verdict_rank(std::string_view verdict) {
  if (verdict == "正面") return 2;
  if (verdict == "中性") return 1;
  return 0;
}

// Items lacking a text dimension or verdict are dropped, since the tags come from a model and may
// be malformed. Order and repeated dimensions are kept.
std::vector<std::pair<std::string, std::string>> portrait_tag_pairs(const json& tags) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!tags.is_array()) return pairs;
  for (const json& item : tags) {
    const json* dimension = json_member(item, "dimension");
    const json* verdict = json_member(item, "verdict");
    if (dimension && verdict && dimension->is_string() && verdict->is_string()) {
      pairs.emplace_back(dimension->get<std::string>(), verdict->get<std::string>());
    }
  }
  return pairs;
}

// Both arguments are bare portraits with `tags` at the top level. The stored document wraps its
// portrait in `insights`, so passing that whole would find no tags and report no changes.
json portrait_trend(const json& current, const json& previous) {
  auto tags_of = [](const json& portrait) {
    const json* tags = json_member(portrait, "tags");
    return tags ? portrait_tag_pairs(*tags) : std::vector<std::pair<std::string, std::string>>{};
  };
  auto misconceptions = [](const json& portrait) -> int64_t {
    const json* list = json_member(portrait, "misconceptions");
    return list && list->is_array() ? static_cast<int64_t>(list->size()) : 0;
  };
  auto before = tags_of(previous);
  json changes = json::array();
  for (const auto& [dimension, verdict] : tags_of(current)) {
    // A dimension missing from the previous portrait is skipped because there is nothing to
    // compare it with, and one that has disappeared is not reported either. If the previous
    // portrait has a dimension twice, its first verdict counts.
    auto old = std::find_if(before.begin(), before.end(), [&](const auto& p) { return p.first == dimension; });
    if (old == before.end() || old->second == verdict) continue;
    // From 中性 to 正面 the rank goes from 1 to 2, which is "up"; from 正面 to 负面 it goes from 2 to 0,
    // which is "down".
    changes.push_back({{"dimension", dimension},
                       {"from", old->second},
                       {"to", verdict},
                       {"direction", verdict_rank(verdict) > verdict_rank(old->second) ? "up" : "down"}});
  }
  // A positive delta means more misconceptions than before: 3 now against 1 earlier gives 2.
  // hasPrevious is constant because a missing earlier portrait is expressed by a null trend in
  // build_brand_portrait.
  return {{"changes", std::move(changes)},
          {"misconceptionsDelta", misconceptions(current) - misconceptions(previous)},
          {"hasPrevious", true}};
}

namespace {

struct Excerpt {
  std::string provider;
  std::string question;
  std::string content;
};

// At most 12 of the newest answers of the latest complete run sets, at most 4 per platform.
std::vector<Excerpt> portrait_excerpts(db::DbPool& pool, const std::string& project_id) {
  std::vector<Excerpt> taken;
  std::unordered_map<std::string, int> per_platform;
  auto conn = pool.acquire();
  // No verdicts are joined, so answers that have not been analysed can be quoted too.
  auto st = conn->prepare(run_set_with(RunSet::Latest) +
                          "SELECT rs.provider, s.question_text, s.content FROM run_set rs "
                          "JOIN answer_snapshots s ON s.run_id = rs.id ORDER BY s.created_at DESC");
  st.bind(1, project_id);
  // An answer beyond a platform's 4 is skipped without using one of the 12 places, so older
  // answers from other platforms can still get in. With a single platform the result therefore
  // stops at 4.
  while (taken.size() < 12 && st.step()) {
    std::string provider = st.text(0);
    int& count = per_platform[provider];
    if (count >= 4) continue;
    ++count;
    taken.push_back({std::move(provider), st.text(1), std::string(take_scalars(st.text(2), 1500))});
  }
  return taken;
}

std::string portrait_prompt(const std::string& brand, const std::vector<Excerpt>& excerpts) {
  std::string block;
  for (size_t i = 0; i < excerpts.size(); ++i) {
    const Excerpt& e = excerpts[i];
    // The model sees the catalogue name, or the id for a platform the catalogue does not know, and
    // is asked to repeat a platform name in its reply.
    const platforms::PlatformSpec* catalogued = platforms::platform_by_id(e.provider);
    std::string label = catalogued ? std::string(catalogued->name) : e.provider;
    block += "[" + std::to_string(i + 1) + "｜" + label + "｜问题：" + e.question + "]\n" + e.content + "\n\n";
  }
  // The keys and verdict words requested here are a contract with the code above: portrait_trend
  // reads tags and misconceptions, and verdict_rank compares the Chinese verdicts literally.
  // Changing them only in the prompt would quietly empty or distort the trend.
  return "你是品牌分析引擎。以下是「" + brand +
         "」在各 AI 平台回答中的快照摘录（编号｜平台｜问题）。请分析 AI 对该品牌的认知，只输出 JSON："
         R"json({"tags":[{"dimension":"价格|质量|服务|口碑|其他","verdict":"正面|中性|负面","quote":"原话摘录(40字内)","platform":"平台名"}],"comparisons":[{"quote":"品牌被排在竞品之后或未提及时的相关原话(50字内)","platform":"平台名"}],"misconceptions":[{"claim":"AI 对品牌的可疑/过时/错误陈述","quote":"原话摘录(40字内)","platform":"平台名"}]})json"
         "。【硬性约束】quote 必须是快照中真实出现的文字；没有对应内容就给空数组；tags 最多 6 条、comparisons 最多 3 条、"
         "misconceptions 最多 3 条。\n\n快照：\n" +
         block;
}

// The portrait in a model reply: the text from its first "{" to its last "}".
json portrait_from_reply(const std::string& reply) {
  // Text around the braces, such as an introductory sentence, is dropped. Either failure below
  // throws before build_brand_portrait has stored anything, so a bad reply leaves the earlier
  // portrait in place.
  std::optional<std::string_view> span = ai::braced_span(reply);
  if (!span) throw Refusal("解析输出异常（非 JSON）");
  auto parsed = ai::parse_model_output(*span);
  if (!parsed) throw Refusal(parsed.error());
  return std::move(*parsed);
}

// A missing setting, text that is not JSON and a database error all give nullopt, so an unreadable
// archive never stops a new portrait from being built.
std::optional<json> stored_json(db::DbPool& pool, const std::string& key) {
  try {
    std::optional<std::string> text = db::get_setting(pool, key);
    return text ? parse_json(*text) : std::nullopt;
  } catch (const db::DbError& e) {
    VLOG_WARN("veltora_lib::metrics", "[Insights] 读取 {} 失败，按无存档处理: {}", key, e.what());
    return std::nullopt;
  }
}

}  // namespace

json build_brand_portrait(db::DbPool& pool, const std::string& project_id, bool force) {
  int64_t samples = 0;
  // Needed by both the stored and the new portrait. A database error here ends the call even when
  // a portrait is stored.
  for (const auto& s : latest_run_stats_by_provider(pool, project_id)) samples += s.samples;

  const std::string key = db::setting_keys::brand_insights_key(project_id);
  if (!force) {
    // Only objects are ever stored; anything else is read as no stored portrait.
    if (std::optional<json> stored = stored_json(pool, key); stored && stored->is_object()) {
      (*stored)["samples"] = samples;
      // The current count replaces the stored one in the returned copy only; the portrait and its
      // generatedAt still date from when it was built.
      return std::move(*stored);
    }
  }

  std::string brand = db::get_project_profile(pool, project_id).brand_name;
  std::vector<Excerpt> excerpts = portrait_excerpts(pool, project_id);
  // The refusals here and below come before the model call, so a project without answers or a
  // setup without a key costs no request.
  if (excerpts.empty()) throw Refusal("还没有探测数据——先跑一轮探测再分析");

  ai::ParserSetup setup = ai::load_parser_setup(pool);
  if (!setup.provider) throw Refusal("需要配置解析模型 key（设置页）后才能分析品牌画像");
  std::optional<std::string> api_key = setup.trimmed_key();
  if (!api_key) throw Refusal("解析平台配置异常");

  http::Client client;
  ai::ModelReply reply = ai::call_parser_model(pool, client, *setup.provider, *api_key,
                                                           portrait_prompt(brand, excerpts), 0.2f, 1200);
  if (reply.is_error()) throw Refusal(reply.value);
  if (!reply.is_text()) throw Refusal("解析模型无响应");
  json portrait = portrait_from_reply(reply.value);

  const std::string prev_key = db::setting_keys::brand_insights_prev_key(project_id);
  // Must be read before set_setting below overwrites the key; otherwise the new portrait would be
  // compared with itself and the trend would never show a change.
  std::optional<json> previous = stored_json(pool, prev_key);
  try {
    // Stores the bare portrait, the shape portrait_trend expects as its second argument on the
    // next build.
    db::set_setting(pool, prev_key, dump_compact(portrait));
  } catch (const db::DbError& e) {
    // The comparison base is a convenience; the new portrait still goes out.
    VLOG_WARN("veltora_lib::metrics", "[Insights] 保存 {} 失败: {}", prev_key, e.what());
  }
  // On the first build there is no earlier portrait, so the trend is null.
  json document = {{"insights", portrait},
                   {"provider", *setup.provider},
                   {"trend", previous ? portrait_trend(portrait, *previous) : json(nullptr)},
                   {"generatedAt", unix_now()},
                   {"samples", samples}};
  // Unlike the save above this one is not caught: if the document cannot be stored, the caller
  // gets the database error instead of the portrait.
  db::set_setting(pool, key, dump_compact(document));
  return document;
}

}  // namespace veltora::metrics
