/*
 * Judges one answer for one brand in two ways and turns the verdict into the JSON texts to be
 * stored. The heuristic searches the answer for names and ranks them by first position. The model
 * path builds a prompt, calls the parser model and maps its reply field by field, with defaults
 * for what is absent or of the wrong type. Both paths fill the same verdict type, whose method
 * field decides which details are written. A caller holding both verdicts can merge them so that
 * the heuristic fills a missing model rank.
 */
#include "analysis/verdict.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "ai/model_client.h"
#include "analysis/texts.h"
#include "core/json_util.h"
#include "core/unicode.h"
#include "probe/citations.h"

namespace veltora::analysis {

using nlohmann::json;

namespace {

constexpr std::size_t kPromptAnswerChars = 3000;

bool blank(std::string_view name) { return trim_ws(name).empty(); }

// Decides by text, not by the list a name came from: a competitor entry equal to the brand or an
// alias is tagged as the brand.
bool is_brand_name(std::string_view name, std::string_view brand, const std::vector<std::string>& aliases) {
  return name == brand || std::find(aliases.begin(), aliases.end(), name) != aliases.end();
}

}  // namespace

const std::string& default_aspects_json() {
  static const std::string text =
      R"({"price":"unknown","quality":"unknown","reputation":"unknown","service":"unknown"})";
  return text;
}

AnswerVerdict heuristic_verdict(std::string_view answer, std::string_view brand_name,
                                const std::vector<std::string>& aliases,
                                const std::vector<std::string>& competitors) {
  // These views borrow from the arguments and are valid only during the call; the tags below copy
  // the names.
  std::vector<std::string_view> names;
  names.reserve(1 + aliases.size() + competitors.size());
  names.push_back(brand_name);
  for (const auto& a : aliases) names.push_back(a);
  for (const auto& c : competitors) names.push_back(c);

  AnswerVerdict v;
  v.method = "heuristic";
  v.aspects_json = default_aspects_json();
  for (std::string_view name : names) {
    if (blank(name)) continue;
    auto pos = answer.find(name);
    if (pos == std::string_view::npos) continue;
    std::string tag(is_brand_name(name, brand_name, aliases) ? texts::kTagBrand : texts::kTagCompetitor);
    tag.append(name);
    v.first_seen.push_back({std::move(tag), pos});
  }
  // Stability settles ties in list order: brand, aliases, competitors. With brand "Acme" and
  // competitor "Acme Pro" both first found at byte 10, the brand stays ahead and gets the better
  // rank.
  std::stable_sort(v.first_seen.begin(), v.first_seen.end(),
                   [](const FirstSeen& a, const FirstSeen& b) { return a.pos < b.pos; });
  // The rank is the 1-based place of the earliest brand or alias hit. A competitor at byte 4 and
  // the brand at byte 20 give rank 2. Without a brand hit, rank stays empty and mentioned stays
  // false.
  for (std::size_t i = 0; i < v.first_seen.size(); ++i) {
    if (std::string_view(v.first_seen[i].tag).starts_with(texts::kTagBrand)) {
      v.mentioned = true;
      v.rank = static_cast<int64_t>(i + 1);
      break;
    }
  }
  v.cited_urls = probe::normalize_cited_url(answer);
  return v;
}

std::string verdict_prompt(std::string_view answer, std::string_view brand_label,
                           const std::vector<std::string>& competitors) {
  std::string p(texts::kVerdictPromptHead);
  p.append(brand_label);
  p.append(texts::kVerdictPromptCompetitors);
  for (std::size_t i = 0; i < competitors.size(); ++i) {
    if (i) p.append(texts::kNameSeparator);
    p.append(competitors[i]);
  }
  p.append(texts::kVerdictPromptAnswer);
  // The cut counts characters, not bytes, so Chinese text gets the same allowance as ASCII.
  p.append(take_scalars(answer, kPromptAnswerChars));
  return p;
}

ModelVerdictOutcome verdict_from_model_reply(std::string_view reply, std::string_view answer,
                                             std::string_view parser) {
  auto span = ai::braced_span(reply);
  if (!span) return NoVerdict{};
  json doc;
  try {
    doc = json::parse(span->begin(), span->end());
  } catch (const json::exception& e) {
    return VerdictError{e.what()};
  }
  const json empty = json::object();
  const json& obj = doc.is_object() ? doc : empty;
  // Looks up without inserting; operator[] on a const object would require the key to exist.
  auto field = [&](const char* key) -> const json* {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  };

  AnswerVerdict v;
  v.method = "llm";
  v.parser = std::string(parser);
  // A value of the wrong type counts as absent: "mentioned":"yes" leaves false, and a numeric
  // sentiment leaves "neutral".
  if (auto* m = field("mentioned"); m && m->is_boolean()) v.mentioned = m->get<bool>();
  if (auto* r = field("rank")) v.rank = json_i64(*r);
  if (auto* s = field("sentiment"); s && s->is_string()) v.sentiment = s->get<std::string>();
  // Any JSON type is kept as text, even null; the default applies only when the key is missing.
  if (auto* a = field("aspects")) {
    v.aspects_json = dump_compact(*a);
  } else {
    v.aspects_json = default_aspects_json();
  }
  if (auto* c = field("competitors"); c && c->is_array()) {
    for (const auto& el : *c) {
      if (el.is_string()) v.competitors.push_back(el.get<std::string>());
    }
  }
  if (auto* e = field("evidence"); e && e->is_string()) v.evidence = e->get<std::string>();
  v.cited_urls = probe::normalize_cited_url(answer);
  return v;
}

ModelVerdictOutcome judge_answer_with_model(db::DbPool& pool, const http::Client& client, std::string_view provider,
                                            std::string_view api_key, std::string_view answer,
                                            std::string_view brand_label, const std::vector<std::string>& competitors) {
  constexpr float kTemperature = 0.2f;
  constexpr uint32_t kMaxTokens = 400;
  ai::ModelReply reply = ai::call_parser_model(pool, client, provider, api_key, verdict_prompt(answer, brand_label, competitors),
                                       kTemperature, kMaxTokens);
  if (reply.is_error()) return VerdictError{std::move(reply.value)};
  if (!reply.is_text()) return NoVerdict{};
  // The provider is also recorded as the verdict's parser.
  return verdict_from_model_reply(reply.value, answer, provider);
}

AnswerVerdict merge_model_verdict(AnswerVerdict model, const AnswerVerdict& heuristic) {
  // Only the rank is filled in; the mention flag and all other fields remain the model's.
  if (!model.rank) model.rank = heuristic.rank;
  return model;
}

std::string stored_details_json(const AnswerVerdict& v) {
  json d = json::object();
  d["method"] = v.method;
  // Every method other than "llm" is stored in the heuristic form.
  if (v.method == "llm") {
    d["parser"] = v.parser;
    d["evidence"] = v.evidence;
    d["competitors"] = v.competitors;
  } else {
    json seen = json::array();
    for (const auto& f : v.first_seen) {
      json hit = json::object();
      hit["tag"] = f.tag;
      hit["pos"] = f.pos;
      seen.push_back(std::move(hit));
    }
    d["first_seen"] = std::move(seen);
  }
  // Parsing nests the aspects as a JSON value instead of an escaped string. Empty text would make
  // the parser throw, so it is replaced by the default; other malformed text still throws.
  d["aspects"] = json::parse(v.aspects_json.empty() ? default_aspects_json() : v.aspects_json);
  return dump_compact(d);
}

std::string cited_urls_json(const AnswerVerdict& v) { return dump_compact(json(v.cited_urls)); }

}  // namespace veltora::analysis
