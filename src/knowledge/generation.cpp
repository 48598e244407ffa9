// The knowledge generation run: project, categories, sources, parser platform, one request, then the
// candidate filter.

#include "knowledge/generation.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <stop_token>

#include "ai/model_client.h"
#include "ai/parser_setup.h"
#include "analysis/gen_request.h"
#include "analysis/verdict.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "database/repos/projects.h"
#include "knowledge/document_text.h"
#include "knowledge/entries.h"
#include "knowledge/texts.h"
#include "platforms/catalog.h"
#include "process/ai_tasks.h"
#include "siteaudit/checks.h"
#include "siteaudit/fetcher.h"

namespace veltora::knowledge {

using nlohmann::json;

namespace {

// Every wait of the run starts here: a cancelled run stops before it waits.
void check(const AiCancelToken& token) {
  if (token.cancelled()) throw Refusal(texts::kGenCancelled);
}

// Separators go only between names, and when_empty replaces the whole text only for an empty list.
// Callers pass different words for it, depending on where in the prompt the list stands.
std::string joined(const std::vector<std::string>& names, std::string_view when_empty) {
  if (names.empty()) return std::string(when_empty);
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.append(texts::kNameSeparator);
    out.append(names[i]);
  }
  return out;
}

// A missing member, a wrong type and a non-object element all become an empty text, which leaves
// the decision to accept_candidates: an empty category or content fails its tests there, while an
// empty title may pass.
std::string member_text(const json& element, const char* key) {
  if (!element.is_object()) return {};
  auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return {};
  return std::string(trim_ws(it->get_ref<const std::string&>()));
}

// The site's text, or a warning. The fetch is aborted when the run is cancelled.
struct SiteOutcome {
  // True only when the home page was fetched; the text can still be empty then, and the prompt
  // shows its no-content words.
  bool reachable = false;
  std::string text;
  std::optional<std::string> warning;
};

// Site trouble ends as a warning, not as a Refusal, because the run can go on with the description
// or the document. Only a cancel throws.
SiteOutcome read_site(std::string_view website, AiCancelToken& token) {
  std::stop_source stop;
  // The lambda's copy of the stop source shares its state with the token handed to the fetch, so
  // waking it stops the fetch. A true result is taken as already cancelled, and no fetch starts.
  if (token.arm_waker([stop]() mutable { stop.request_stop(); })) throw Refusal(texts::kGenCancelled);
  auto site = siteaudit::fetch_site_sources(website, siteaudit::SiteScope{}, stop.get_token());
  token.disarm_waker();
  // Comes before the result is looked at, so that a fetch ended by a cancel is reported as the
  // cancel and not as an unreachable site.
  check(token);
  SiteOutcome out;
  if (!site) {
    out.warning = std::string(texts::kWarnFetchFailed0) + site.error() + std::string(texts::kWarnFetchFailed1);
  } else if (!site->home_fetched) {
    const std::string reason = site->failure && !site->failure->empty() ? *site->failure : std::string(texts::kUnknownReason);
    out.warning = std::string(texts::kWarnUnreachable0) + reason + std::string(texts::kWarnUnreachable1);
  } else {
    out.reachable = true;
    out.text = normalized_cut(siteaudit::site_text(*site), kSiteChars);
  }
  return out;
}

// The body of a 2xx answer read into the model's list, or the run's failure text.
json model_list(std::string_view body) {
  auto items = analysis::generation_list(body);
  if (items) {
    if (items->is_array()) return std::move(*items);
    throw Refusal(texts::kGenNoList);
  }
  // Length and NoList have fixed texts. Body and Parse leave the switch and are reported with the
  // message they carry.
  switch (items.error().kind) {
    case analysis::GenListError::Kind::Length: throw Refusal(texts::kGenLength);
    case analysis::GenListError::Kind::NoList: throw Refusal(texts::kGenNoList);
    case analysis::GenListError::Kind::Body:
    case analysis::GenListError::Kind::Parse: break;
  }
  throw Refusal(items.error().message);
}

}  // namespace

// Unknown names drop out silently; generate_knowledge refuses the run when none is left.
std::vector<std::string> chosen_categories(const std::vector<std::string>& requested) {
  std::vector<std::string> out;
  for (const auto& c : requested) {
    if (is_knowledge_category(c)) out.push_back(c);
  }
  return out;
}

std::string normalized_cut(std::string_view text, std::size_t chars) {
  std::string joined_text;
  for (std::string_view word : split_ws(text)) {
    if (!joined_text.empty()) joined_text += ' ';
    joined_text.append(word);
    // Beyond the cut nothing more is needed.
    if (joined_text.size() >= chars * 4 + 1) break;
  }
  // The cut can fall right behind a blank, which then stays: "ab cd" cut to 3 gives "ab ".
  return std::string(take_scalars(joined_text, chars));
}

std::string knowledge_user_prompt(const KnowledgePrompt& p) {
  std::string s;
  s.append(texts::kUserBrand).append(p.brand_name).append(texts::kUserAliases).append(joined(p.aliases, texts::kNone));
  s.append(texts::kUserCompetitors).append(joined(p.competitors, texts::kNone)).append("\n");
  s.append(texts::kUserDescription).append(p.description.empty() ? std::string(texts::kNone) : p.description).append("\n");
  // The document block disappears when there is no text, whereas the site block is always written,
  // with a fixed phrase in place of missing text.
  if (!p.document_text.empty()) {
    s.append(texts::kUserDocument).append("\n").append(texts::kUserFence).append("\n");
    s.append(p.document_text).append("\n").append(texts::kUserFence).append("\n");
  }
  s.append(texts::kUserSite).append("\n").append(texts::kUserFence).append("\n");
  s.append(p.site_text.empty() ? std::string(texts::kNoSiteText) : p.site_text).append("\n");
  s.append(texts::kUserFence).append("\n\n");
  s.append(texts::kUserCategories).append(joined(p.categories, "")).append("\n");
  s.append(texts::kUserCompetitorRule0).append(joined(p.competitors, texts::kNoCompetitors)).append(texts::kUserCompetitorRule1);
  return s;
}

std::string knowledge_request_body(std::string_view model, std::string_view user_prompt) {
  return ai::parser_request_body(model, user_prompt, kGenTemperature, kGenMaxTokens, texts::kSystemPrompt);
}

std::vector<KnowledgeCandidate> accept_candidates(const json& items, const std::vector<std::string>& categories,
                                                  const std::vector<db::BrandKnowledgeRow>& existing) {
  // Holds the keys of the stored entries and of the candidates met so far, so one lookup covers
  // both kinds of repeat.
  std::set<std::string> seen;
  for (const auto& row : existing) seen.insert(alnum_key(row.title + row.content));
  std::map<std::string, std::size_t> per_category;
  std::vector<KnowledgeCandidate> out;
  if (!items.is_array()) return out;
  for (const auto& element : items) {
    KnowledgeCandidate c{member_text(element, "category"), member_text(element, "title"), member_text(element, "content")};
    if (std::find(categories.begin(), categories.end(), c.category) == categories.end()) continue;
    // Counted in characters: ten Chinese characters pass although they take 30 bytes. Both bounds
    // are themselves allowed.
    const std::size_t length = scalar_len(c.content);
    if (length < kMinContentChars || length > kMaxContentChars) continue;
    // The key uses the full title, before it is cut below. It is empty when title and content have
    // nothing that alnum_key keeps, and such a candidate is dropped. The key is recorded before
    // the category limit is tested, so a candidate turned away there still blocks its later
    // repeats.
    std::string key = alnum_key(c.title + c.content);
    if (key.empty() || !seen.insert(std::move(key)).second) continue;
    // A full category takes no more, while the others still may: the prompt promises up to 5 of each.
    std::size_t& in_category = per_category[c.category];
    if (in_category >= kMaxPerCategory) continue;
    ++in_category;
    c.title = std::string(take_scalars(c.title, kTitleChars));
    out.push_back(std::move(c));
    if (out.size() >= kMaxPerRun) break;
  }
  return out;
}

// Refusals that need only the project record and the request come before the document, the site
// and the model call, so a hopeless run ends early. The warnings are local and reach the page only
// with a successful result; a Refusal discards them.
json generate_knowledge(db::DbPool& pool, const KnowledgeGenRequest& req, AiCancelToken& token) {
  check(token);
  const db::ProjectProfile profile = db::get_project_profile(pool, req.project_id);
  KnowledgePrompt prompt;
  prompt.brand_name = profile.brand_name;
  prompt.aliases = db::parse_name_list(profile.aliases);
  prompt.competitors = db::parse_name_list(profile.competitors);
  if (trim_ws(profile.brand_name).empty()) throw Refusal(texts::kGenNoBrand);

  prompt.categories = chosen_categories(req.categories);
  if (prompt.categories.empty()) throw Refusal(texts::kGenNoCategory);
  std::vector<std::string> warnings;
  if (prompt.competitors.empty()) {
    auto it = std::find(prompt.categories.begin(), prompt.categories.end(), texts::kCompetitorCategory);
    if (it != prompt.categories.end()) {
      warnings.emplace_back(texts::kWarnNoCompetitors);
      // Without known competitors the category is not asked for, and the run goes on with the
      // others. If it was the only one chosen, the test below ends the run.
      prompt.categories.erase(it);
    }
    // Nothing left to ask for: no paid call that could only end without entries.
    if (prompt.categories.empty()) throw Refusal(texts::kGenNothing);
  }

  const std::string website(trim_ws(profile.website));
  prompt.description = std::string(trim_ws(profile.description));
  if (website.empty() && prompt.description.empty() && !req.doc_path) throw Refusal(texts::kGenNoSource);

  if (req.doc_path && !trim_ws(*req.doc_path).empty()) {
    check(token);
    auto text = read_document_text(std::filesystem::path(std::string(trim_ws(*req.doc_path))));
    // An unreadable document ends the run, unlike an unreachable site: the user named this file
    // explicitly. A readable one without text only adds a warning.
    if (!text) throw Refusal(text.error());
    prompt.document_text = normalized_cut(*text, kDocumentChars);
    if (prompt.document_text.empty()) warnings.emplace_back(texts::kWarnEmptyDocument);
  }

  bool site_reachable = false;
  if (website.empty()) {
    warnings.emplace_back(texts::kWarnNoWebsite);
  } else {
    SiteOutcome site = read_site(website, token);
    site_reachable = site.reachable;
    prompt.site_text = std::move(site.text);
    if (site.warning) warnings.push_back(std::move(*site.warning));
  }

  check(token);
  ai::ParserSetup setup = ai::load_parser_setup(pool);
  if (!setup.provider) throw Refusal(texts::kGenNoKey);
  const platforms::PlatformSpec* platform = platforms::platform_by_id(*setup.provider);
  if (!platform) throw Refusal(texts::kGenPlatform);
  check(token);
  const ai::ParserEndpoint endpoint = ai::parser_endpoint_for(pool, *setup.provider).value();

  const std::string body = analysis::send_generation_request(
      endpoint, *setup.provider, setup.trimmed_key().value_or(""),
      knowledge_request_body(endpoint.model, knowledge_user_prompt(prompt)), std::chrono::seconds(kGenTimeoutSeconds),
      {texts::kGenTimeout, texts::kGenCancelled}, token);
  const json items = model_list(body);

  check(token);
  std::vector<db::BrandKnowledgeRow> existing;
  try {
    existing = db::list_brand_knowledge(pool, req.project_id);
  } catch (const std::exception& e) {
    existing.clear();  // an unreadable knowledge base only weakens the duplicate check
    VLOG_WARN("veltora_lib::knowledge", "[Knowledge] 项目 {} 的已有条目读取失败，不做查重: {}", req.project_id,
              e.what());
  }
  // Stands outside the try block above, where a cancel could be caught and logged as a failed
  // read.
  check(token);
  // Takes the reduced category list, so competitor entries the model writes unasked are dropped as
  // well. As an empty result is refused next, a returned object has at least one entry.
  std::vector<KnowledgeCandidate> accepted = accept_candidates(items, prompt.categories, existing);
  if (accepted.empty()) throw Refusal(texts::kGenNothing);

  json entries = json::array();
  for (auto& c : accepted) {
    json item = json::object();
    item["category"] = std::move(c.category);
    item["title"] = std::move(c.title);
    item["content"] = std::move(c.content);
    entries.push_back(std::move(item));
  }
  json out = json::object();
  out["entries"] = std::move(entries);
  out["warnings"] = std::move(warnings);
  out["siteReachable"] = site_reachable;
  out["provider"] = *setup.provider;
  out["providerName"] = std::string(platform->name);
  out["model"] = endpoint.model;
  return out;
}

}  // namespace veltora::knowledge
