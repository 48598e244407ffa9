#pragma once
// The rule pack: the whole configuration of the article lint (word-rule groups, business red-line
// claims, the style policy), its JSON readers and writers, and the built-in pack.
//
// Packs from files, pasted text and the page are untrusted: reading checks the form only and compiles
// no pattern; a bad pattern shows when a lint runs.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace veltora::content_factory {

enum class Severity { Hard, Medium, Soft, Business };

// "HARD", "MEDIUM", "SOFT", "BUSINESS".
std::string_view severity_name(Severity severity);

struct WordRule {
  std::string id;
  std::string desc;
  std::string pattern;
  Severity severity = Severity::Hard;
  bool enabled = true;
  std::string suggest;
  bool operator==(const WordRule&) const = default;
};

struct RuleGroup {
  std::string id;
  std::string name;
  bool enabled = true;  // false switches off every rule of the group, whatever their own flags say
  std::vector<WordRule> rules;
  bool operator==(const RuleGroup&) const = default;
};

// Findings of a claim always weigh as BUSINESS; a line that negates the claim is left alone.
struct BusinessClaimRule {
  std::string id;
  std::string desc;
  std::string pattern;
  bool enabled = true;
  std::string suggest;
  bool operator==(const BusinessClaimRule&) const = default;
};

struct StylePolicy {
  std::string id;
  bool enabled = true;
  bool prose_colon = true;
  bool ordinal_run = true;
  uint32_t heading_free_chars = 0;
  uint32_t max_headings_within = 0;
  uint32_t max_headings_over = 0;
  uint32_t table_free_chars = 0;
  uint32_t max_tables_within = 0;
  uint32_t max_tables_over = 0;
  uint32_t max_bold_lead = 0;
  uint32_t max_bold_lead_run = 0;
  uint32_t max_bold_total = 0;
  uint32_t max_dash = 0;
  uint32_t long_sentence_len = 0;
  uint32_t max_consecutive_long = 0;
  uint32_t max_avg_sentence_len = 0;
  std::vector<std::string> connect_words;
  bool operator==(const StylePolicy&) const = default;
};

struct RulePack {
  uint32_t version = 0;
  std::string name;
  std::vector<RuleGroup> groups;
  std::vector<BusinessClaimRule> business_claims;
  StylePolicy style;
  bool operator==(const RulePack&) const = default;
};

// Reads JSON text strictly; the error text ends with " at line {} column {}".
Expected<RulePack, std::string> parse_rule_pack(std::string_view text);
// Reads an already parsed value (a command's `pack` argument); errors carry no position.
Expected<RulePack, std::string> read_rule_pack_json(const nlohmann::json& value);

// Every member, defaults included, in declared order.
nlohmann::ordered_json rule_pack_to_value(const RulePack& pack);
// Compact text, no white space.
std::string write_rule_pack_json(const RulePack& pack);
// Two-space indentation, `"key": value`, `[]` for an empty array, no final line feed, no byte-order
// mark. Fails only with the JSON library's message (texts that are not UTF-8).
Expected<std::string, std::string> write_rule_pack_pretty(const RulePack& pack);

// A fresh copy of the built-in pack on every call.
RulePack official_rule_pack();
WordRule new_word_rule(std::string id, std::string desc, std::string pattern, Severity severity, std::string suggest);

}  // namespace veltora::content_factory
