#pragma once
// Knowledge generation: the parser model drafts brand knowledge entries from the project record, the
// brand's web site and an optional uploaded document. Nothing is stored; the page saves what the user
// accepts through add_knowledge.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "database/repos/brand_knowledge.h"

namespace veltora {
class AiCancelToken;
}

namespace veltora::knowledge {

inline constexpr std::size_t kMaxPerCategory = 5;
inline constexpr std::size_t kMaxPerRun = 30;
inline constexpr std::size_t kMinContentChars = 10;
inline constexpr std::size_t kMaxContentChars = 600;
inline constexpr std::size_t kTitleChars = 60;
inline constexpr std::size_t kDocumentChars = 8000;
inline constexpr std::size_t kSiteChars = 6000;
inline constexpr uint32_t kGenMaxTokens = 4200;
inline constexpr float kGenTemperature = 0.4f;
inline constexpr long kGenTimeoutSeconds = 300;

struct KnowledgeGenRequest {
  std::string project_id;
  std::vector<std::string> categories;
  std::optional<std::string> doc_path;
};

struct KnowledgeCandidate {
  std::string category;
  std::string title;
  std::string content;
};

// The requested categories that are one of the six, in the given order.
std::vector<std::string> chosen_categories(const std::vector<std::string>& requested);

// Split at Unicode white space, joined with single blanks, cut to the first `chars` characters.
std::string normalized_cut(std::string_view text, std::size_t chars);

struct KnowledgePrompt {
  std::string brand_name;  // as stored
  std::vector<std::string> aliases;
  std::vector<std::string> competitors;
  std::string description;    // trimmed
  std::string document_text;  // empty: no document lines
  std::string site_text;      // empty: "（无官网内容）"
  std::vector<std::string> categories;
};

std::string knowledge_user_prompt(const KnowledgePrompt& prompt);

// The request body: system and user message, max_tokens 4200, temperature 0.4.
std::string knowledge_request_body(std::string_view model, std::string_view user_prompt);

// Walks the model's array in order: elements outside `categories`, contents outside 10-600
// characters and repeats (by alnum_key of title + content, against `existing` and within the answer)
// are dropped; a category that already has 5 entries takes no more while the others still do; the
// walk stops at 30 entries. Titles are cut to 60 characters.
std::vector<KnowledgeCandidate> accept_candidates(const nlohmann::json& items, const std::vector<std::string>& categories,
                                                  const std::vector<db::BrandKnowledgeRow>& existing);

// The whole run; stops with "已取消生成" at its current wait once `token` is cancelled. Throws
// Refusal with the user's text, or the database error. The result object as the page reads it.
nlohmann::json generate_knowledge(db::DbPool& pool, const KnowledgeGenRequest& request, AiCancelToken& token);

}  // namespace veltora::knowledge
