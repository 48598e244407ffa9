/*
 * Plans, requests and filters a batch of generated questions. The allocation fixes how many
 * questions of each type are wanted, the prompt turns those counts into one section per type, and
 * the request body wraps the prompt for the model. The answer is read back as a list whose items
 * are then deduplicated and checked against the profile's names. Problems that do not stop the
 * batch are collected as warnings, while an empty allocation or an unreadable answer gives nothing
 * and sets the error text.
 */
#include "analysis/question_gen.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "analysis/gen_request.h"
#include "analysis/texts.h"
#include "core/json_util.h"
#include "core/unicode.h"

namespace veltora::analysis {

using nlohmann::json;

namespace {

std::string join_or_none(const std::vector<std::string>& names) {
  if (names.empty()) return std::string(texts::kGenNone);
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.append(texts::kNameSeparator);
    out.append(names[i]);
  }
  return out;
}

// Writes the instructions for one type. A type other than brand or competitor gets the category
// wording, which is the same fallback accept_generated uses when it checks the answers. The
// aliases and competitors come in already joined, so an empty list shows the "none" text.
std::string section(const GenTypeCount& pair, const GenProfile& p, const std::string& aliases,
                    const std::string& competitors) {
  namespace t = texts;
  std::string n = std::to_string(pair.count);
  std::string s;
  if (pair.type == "brand") {
    s.append(t::kGenBrand0).append(n).append(t::kGenBrand1).append("\n");
    s.append(t::kGenBrand2).append(p.brand_name).append(t::kGenBrand3);
  } else if (pair.type == "competitor") {
    s.append(t::kGenCompetitor0).append(n).append(t::kGenCompetitor1).append("\n");
    s.append(t::kGenCompetitor2).append(competitors).append(t::kGenCompetitor3);
    s.append(p.brand_name).append(t::kGenCompetitor4);
  } else {
    CategorySplit split = split_category(pair.count);
    s.append(t::kGenCategory0).append(n).append(t::kGenCategory1).append("\n");
    s.append(t::kGenCategory2).append(p.brand_name).append(t::kGenCategory3).append(aliases);
    s.append(t::kGenCategory4).append(competitors).append(t::kGenCategory5).append("\n");
    s.append(t::kGenCategory6).append("\n");
    s.append(t::kGenCategory7).append(std::to_string(split.recommend)).append(t::kGenCategory8).append("\n");
    // split_category leaves no consult questions for a count of 1, and the prompt must not ask for
    // zero of them.
    if (split.consult > 0) {
      s.append(t::kGenCategory9).append(std::to_string(split.consult)).append(t::kGenCategory10).append("\n");
      s.append(t::kGenCategory11);
    }
  }
  return s;
}

// The haystack must already be lowered with the same function, as only the names are lowered here.
bool contains_any(const std::string& haystack, const std::vector<std::string>& names, const LowerFn& lower) {
  for (const auto& name : names) {
    // An empty needle is found in any string, so one blank name would make each question count as
    // a hit.
    if (trim_ws(name).empty()) continue;
    if (haystack.find(lower(name)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Entries are served in the order given, each taking from what is left of the batch total, so
// earlier types win when the budget is short. The first entry that yields a pair settles its type,
// and later ones of that type are ignored. No request means the default of five per type, whereas
// an empty request yields no pairs and therefore the error.
std::optional<GenAllocation> allocate_questions(const std::optional<std::vector<GenTypeCount>>& requested,
                                                bool has_competitors, std::string& error) {
  static const std::vector<GenTypeCount> kDefault = {{"category", 5}, {"brand", 5}, {"competitor", 5}};
  const std::vector<GenTypeCount>& items = requested ? *requested : kDefault;
  GenAllocation a;
  bool capped = false;
  if (requested) {
    uint64_t sum = 0;
    // The sum sticks at the maximum instead of wrapping; a wrapped sum could look small and hide
    // that the request was above the total.
    for (const auto& it : items) sum = (sum > UINT64_MAX - it.count) ? UINT64_MAX : sum + it.count;
    capped = sum > kGenBatchTotal;
  }
  uint64_t remaining = kGenBatchTotal;
  for (const auto& it : items) {
    if (it.count == 0) continue;
    bool taken = std::any_of(a.pairs.begin(), a.pairs.end(), [&](const GenTypeCount& p) { return p.type == it.type; });
    if (taken) continue;
    if (it.type == "competitor" && !has_competitors) {
      a.warnings.emplace_back(texts::kGenWarnNoCompetitors);
      continue;
    }
    uint64_t n = std::min({it.count, remaining, kGenPerTypeMax});
    // Any count cut short earns the cap warning, not only a sum above the batch total.
    if (n < it.count) capped = true;
    remaining -= n;
    a.total += n;
    a.pairs.push_back({it.type, n});
  }
  if (a.pairs.empty()) {
    error = std::string(texts::kGenErrEmptyAllocation);
    return std::nullopt;
  }
  if (capped) a.warnings.emplace_back(texts::kGenWarnCapped);
  return a;
}

// The recommend share is 60 percent rounded up and the rest is consult, so the two parts add up to
// n: 5 gives 39 / 10 = 3 and 2, 10 gives 69 / 10 = 6 and 4. The table matters for n = 2, where the
// formula would give 2 and 0 and lose the consult question.
CategorySplit split_category(uint64_t n) {
  switch (n) {
    case 0: return {0, 0};
    case 1: return {1, 0};
    case 2: return {1, 1};
    case 3: return {2, 1};
    default: {
      uint64_t r = (6 * n + 9) / 10;  // the smallest whole number not below 6n/10
      return {r, n - r};
    }
  }
}

std::string question_gen_user_prompt(const GenProfile& p, std::string_view knowledge,
                                     const std::optional<std::vector<std::string>>& avoid,
                                     const GenAllocation& allocation) {
  namespace t = texts;
  std::string aliases = join_or_none(p.aliases);
  std::string competitors = join_or_none(p.competitors);
  std::string u;
  u.append(t::kGenUserBrand).append(p.brand_name).append(t::kGenUserAliases).append(aliases);
  u.append(t::kGenUserCompetitors).append(competitors).append(t::kGenUserEnd);
  // Description, knowledge and website are trimmed first, so a block holding only whitespace adds
  // no heading without content.
  if (auto d = trim_ws(p.description); !d.empty()) u.append("\n").append(t::kGenDescription).append("\n").append(d);
  if (auto k = trim_ws(knowledge); !k.empty()) u.append("\n").append(t::kGenKnowledge).append("\n").append(k);
  if (auto w = trim_ws(p.website); !w.empty()) u.append("\n").append(t::kGenWebsite).append(w);
  if (avoid && !avoid->empty()) {
    u.append("\n\n").append(t::kGenAvoid).append("\n");
    for (std::size_t i = 0; i < avoid->size(); ++i) {
      if (i) u.append("\n");
      u.append("- ").append((*avoid)[i]);
    }
  }
  u.append("\n").append(t::kGenTotal).append(std::to_string(allocation.total)).append(t::kGenTotalTail).append("\n\n");
  for (std::size_t i = 0; i < allocation.pairs.size(); ++i) {
    if (i) u.append("\n\n");
    u.append(section(allocation.pairs[i], p, aliases, competitors));
  }
  return u;
}

std::string question_gen_request_body(std::string_view model, std::string_view user_prompt) {
  json system = json::object();
  system["role"] = "system";
  system["content"] = std::string(texts::kGenSystemPrompt);
  json user = json::object();
  user["role"] = "user";
  user["content"] = std::string(user_prompt);
  json body = json::object();
  body["model"] = std::string(model);
  body["messages"] = json::array({std::move(system), std::move(user)});
  body["max_tokens"] = kGenMaxTokens;
  body["temperature"] = 0.8;
  return dump_compact(body);
}

std::optional<json> question_gen_items(std::string_view body, std::string& error) {
  auto items = generation_list(body);
  // A slice that starts with "[" and parses is an array; the test keeps the promise to
  // accept_generated, which walks the items, independent of how the list was read.
  if (items && items->is_array()) return std::move(*items);
  if (items) {
    error = std::string(texts::kGenErrNoList);
    return std::nullopt;
  }
  switch (items.error().kind) {
    case GenListError::Kind::Body: error = items.error().message; break;
    case GenListError::Kind::Length: error = std::string(texts::kGenErrLength); break;
    case GenListError::Kind::NoList: error = std::string(texts::kGenErrNoList); break;
    case GenListError::Kind::Parse:
      error = std::string(texts::kGenErrParse) + items.error().message + std::string(texts::kGenErrParseTail);
      break;
  }
  return std::nullopt;
}

// Filters the model's items in their order. The existing keys must come from the same key
// function, otherwise known questions pass as new. An item without question text, with an empty
// key or with a key already seen is dropped silently; only a question whose type does not fit its
// wording counts as a misfit.
GenAcceptance accept_generated(const json& items, const GenProfile& p, const std::vector<std::string>& existing_keys,
                               const KeyFn& key, const LowerFn& lower, const TypeFn& type_of) {
  GenAcceptance out;
  std::unordered_set<std::string> seen(existing_keys.begin(), existing_keys.end());
  std::string brand = std::string(trim_ws(p.brand_name));
  std::string brand_lower = brand.empty() ? "" : lower(brand);
  for (const auto& item : items) {
    // Only accepted questions count towards the limit, so misfits do not use up room. Items after
    // the limit are not looked at and add nothing to the misfit count.
    if (out.accepted.size() >= kGenBatchTotal) break;
    const json* q = json_member(item, "question");
    auto text = q ? json_str(*q) : std::nullopt;
    if (!text) continue;
    std::string question(trim_ws(*text));
    if (question.empty()) continue;
    std::string k = key(question);
    // Inserting tests and reserves the key in one step, which catches repeats within the answer as
    // well as questions that already exist.
    if (k.empty() || !seen.insert(k).second) continue;
    const json* t = json_member(item, "type");
    auto type_text = t ? json_str(*t) : std::nullopt;
    std::string type = type_of(type_text ? *type_text : std::string_view());
    std::string lowered = lower(question);
    bool brand_hit = (!brand_lower.empty() && lowered.find(brand_lower) != std::string::npos) ||
                     contains_any(lowered, p.aliases, lower);
    bool competitor_hit = contains_any(lowered, p.competitors, lower);
    // A brand question must name the brand or an alias, a competitor question a competitor, and
    // other types neither. With brand "Acme" and competitor "Bolt", "Is Acme better than Bolt?"
    // fits as brand or competitor but not as category.
    bool fits = type == "brand"        ? brand_hit
                : type == "competitor" ? competitor_hit
                                       : (!brand_hit && !competitor_hit);
    if (!fits) {
      ++out.misfits;
      // A misfit's key stays free: a later, well-typed wording of the same question may still come.
      seen.erase(k);
      continue;
    }
    out.accepted.push_back({std::move(question), std::move(type)});
  }
  return out;
}

// Judges the questions that were really inserted, so the caller must run it after inserting them.
// The warnings are appended to those already collected by the allocation.
void append_outcome_warnings(const std::vector<GenCandidate>& inserted, uint64_t misfits,
                             std::vector<std::string>& warnings) {
  if (misfits > 0) warnings.push_back(std::to_string(misfits) + std::string(texts::kGenWarnMisfits));
  std::size_t category = 0;
  bool recommends = false;
  for (const auto& q : inserted) {
    if (q.type != "category") continue;
    ++category;
    for (auto word : texts::kGenRecommendWords) {
      if (q.question.find(word) != std::string::npos) recommends = true;
    }
  }
  // One category question with a recommend word is enough to avoid the warning. Below four
  // category questions their absence is not reported; at four, split_category asks for three of
  // that kind.
  if (category >= 4 && !recommends) warnings.emplace_back(texts::kGenWarnNoRecommend);
}

}  // namespace veltora::analysis
