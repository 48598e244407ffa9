/*
 * Converts rule packs between JSON and structs. On reading, a document wrapper puts a cursor over
 * the input, read_pack walks the pack's field table, and the table's lambdas call the nested
 * readers, which all advance that one cursor. A JsonReadError leaves every level at once and the
 * wrapper turns it into the error text, so no half-filled pack is returned. Writing builds an
 * ordered_json tree whose keys keep the order of insertion. A new member has to be added to its
 * struct, its field table and its writer together.
 */
#include "content_factory/rule_pack.h"

#include <nlohmann/json.hpp>

#include "content_factory/record_reader.h"
#include "core/json_util.h"

namespace veltora::content_factory {

namespace {

using namespace reading;
using nlohmann::ordered_json;

// The order must match the Severity enumerators, because the index is cast to the enum on reading
// and the enum back to the index on writing: "SOFT" is index 2, as is Severity::Soft.
constexpr std::array<std::string_view, 4> kSeverityNames = {"HARD", "MEDIUM", "SOFT", "BUSINESS"};

// The comparison is exact and case-sensitive: "MEDIUM" stops at i = 1 and gives Severity::Medium,
// while "medium" runs through the array and fails.
Severity severity_named(JsonCursor& c, const std::string& name) {
  for (std::size_t i = 0; i < kSeverityNames.size(); ++i) {
    if (kSeverityNames[i] == name) return static_cast<Severity>(i);
  }
  // The names are spelled out here and not taken from kSeverityNames, so a new severity needs this
  // text changed too.
  c.fail("unknown variant `" + name + "`, expected one of `HARD`, `MEDIUM`, `SOFT`, `BUSINESS`");
}

// The name as a string, or an object whose only key is the name and whose value is null.
Severity read_severity(JsonCursor& c) {
  // The kind is only peeked at, since invalid_type still has to take the scalar to describe it.
  const JsonKind kind = c.peek();
  if (kind == JsonKind::String) return severity_named(c, c.take_scalar().get<std::string>());
  if (kind != JsonKind::Object) invalid_type(c, "enum Severity");
  c.enter_object();
  auto key = c.next_key();
  if (!key) c.fail("invalid value: empty map, expected enum Severity");
  // The name is checked before its value, so {"LOUD": 1} is reported as an unknown variant and
  // {"HARD": 1} as a wrong type.
  const Severity severity = severity_named(c, *key);
  if (c.peek() != JsonKind::Null) invalid_type(c, "unit variant");
  // The null must be consumed before the cursor can be asked for another key.
  c.take_scalar();
  if (c.next_key()) c.fail("invalid value: map with more than one key, expected enum Severity");
  return severity;
}

// The table order is also the order of values in array form: ["r1", "d", "p", "SOFT"] is accepted,
// with enabled true and suggest empty. Moving an entry changes how such arrays are read and which
// missing field is named first.
WordRule read_word_rule(JsonCursor& c) {
  static const std::array<Field<WordRule>, 6> kFields = {{
      {"id", [](JsonCursor& c, WordRule& r) { r.id = read_text(c); }, false},
      {"desc", [](JsonCursor& c, WordRule& r) { r.desc = read_text(c); }, false},
      {"pattern", [](JsonCursor& c, WordRule& r) { r.pattern = read_text(c); }, false},
      {"severity", [](JsonCursor& c, WordRule& r) { r.severity = read_severity(c); }, false},
      {"enabled", [](JsonCursor& c, WordRule& r) { r.enabled = read_flag(c); }, true},
      {"suggest", [](JsonCursor& c, WordRule& r) { r.suggest = read_text(c); }, true},
  }};
  return read_record(c, "WordRule", kFields);
}

// A default in the middle does not help array form, since `rules` after it is required: ["g", "n"]
// passes over `enabled` at index 2 and fails at index 3 with "invalid length 3".
RuleGroup read_group(JsonCursor& c) {
  static const std::array<Field<RuleGroup>, 4> kFields = {{
      {"id", [](JsonCursor& c, RuleGroup& g) { g.id = read_text(c); }, false},
      {"name", [](JsonCursor& c, RuleGroup& g) { g.name = read_text(c); }, false},
      {"enabled", [](JsonCursor& c, RuleGroup& g) { g.enabled = read_flag(c); }, true},
      {"rules", [](JsonCursor& c, RuleGroup& g) { g.rules = read_list<WordRule>(c, read_word_rule); }, false},
  }};
  return read_record(c, "RuleGroup", kFields);
}

// Claims have no severity field. In an object a `severity` key is skipped as unknown; in an array
// the fourth value is already `enabled`, so the values of a word rule fail there for want of a
// boolean.
BusinessClaimRule read_claim(JsonCursor& c) {
  static const std::array<Field<BusinessClaimRule>, 5> kFields = {{
      {"id", [](JsonCursor& c, BusinessClaimRule& r) { r.id = read_text(c); }, false},
      {"desc", [](JsonCursor& c, BusinessClaimRule& r) { r.desc = read_text(c); }, false},
      {"pattern", [](JsonCursor& c, BusinessClaimRule& r) { r.pattern = read_text(c); }, false},
      {"enabled", [](JsonCursor& c, BusinessClaimRule& r) { r.enabled = read_flag(c); }, true},
      {"suggest", [](JsonCursor& c, BusinessClaimRule& r) { r.suggest = read_text(c); }, true},
  }};
  return read_record(c, "BusinessClaimRule", kFields);
}

// Key and member come from the same token, so they cannot drift apart. The closing false makes
// each number required: an omitted limit is refused, not read as the struct's initial 0.
#define VELTORA_U32_FIELD(member) \
  Field<StylePolicy> { #member, [](JsonCursor& c, StylePolicy& s) { s.member = read_u32(c); }, false }

// The array size must equal the number of entries. Too small does not compile, but too large does,
// and leaves entries with an empty name and a null reader.
StylePolicy read_style(JsonCursor& c) {
  static const std::array<Field<StylePolicy>, 18> kFields = {{
      {"id", [](JsonCursor& c, StylePolicy& s) { s.id = read_text(c); }, false},
      {"enabled", [](JsonCursor& c, StylePolicy& s) { s.enabled = read_flag(c); }, true},
      {"prose_colon", [](JsonCursor& c, StylePolicy& s) { s.prose_colon = read_flag(c); }, true},
      {"ordinal_run", [](JsonCursor& c, StylePolicy& s) { s.ordinal_run = read_flag(c); }, true},
      VELTORA_U32_FIELD(heading_free_chars),
      VELTORA_U32_FIELD(max_headings_within),
      VELTORA_U32_FIELD(max_headings_over),
      VELTORA_U32_FIELD(table_free_chars),
      VELTORA_U32_FIELD(max_tables_within),
      VELTORA_U32_FIELD(max_tables_over),
      VELTORA_U32_FIELD(max_bold_lead),
      VELTORA_U32_FIELD(max_bold_lead_run),
      VELTORA_U32_FIELD(max_bold_total),
      VELTORA_U32_FIELD(max_dash),
      VELTORA_U32_FIELD(long_sentence_len),
      VELTORA_U32_FIELD(max_consecutive_long),
      VELTORA_U32_FIELD(max_avg_sentence_len),
      {"connect_words", [](JsonCursor& c, StylePolicy& s) { s.connect_words = read_texts(c); }, false},
  }};
  return read_record(c, "StylePolicy", kFields);
}

#undef VELTORA_U32_FIELD

// All five fields are required, so a pack without groups or claims must still carry [] for them.
// Any u32 passes as version, and repeated ids are not looked for.
RulePack read_pack(JsonCursor& c) {
  static const std::array<Field<RulePack>, 5> kFields = {{
      {"version", [](JsonCursor& c, RulePack& p) { p.version = read_u32(c); }, false},
      {"name", [](JsonCursor& c, RulePack& p) { p.name = read_text(c); }, false},
      {"groups", [](JsonCursor& c, RulePack& p) { p.groups = read_list<RuleGroup>(c, read_group); }, false},
      {"business_claims",
       [](JsonCursor& c, RulePack& p) { p.business_claims = read_list<BusinessClaimRule>(c, read_claim); }, false},
      {"style", [](JsonCursor& c, RulePack& p) { p.style = read_style(c); }, false},
  }};
  return read_record(c, "RulePack", kFields);
}

ordered_json word_rule_value(const WordRule& r) {
  ordered_json out = ordered_json::object();
  out["id"] = r.id;
  out["desc"] = r.desc;
  out["pattern"] = r.pattern;
  out["severity"] = severity_name(r.severity);
  out["enabled"] = r.enabled;
  out["suggest"] = r.suggest;
  return out;
}

// These keys repeat the names in read_style and must match them. A misspelt limit would make the
// written pack unreadable for a missing field; a misspelt flag would go unnoticed, and a false
// would come back as the default true.
ordered_json style_value(const StylePolicy& s) {
  ordered_json out = ordered_json::object();
  out["id"] = s.id;
  out["enabled"] = s.enabled;
  out["prose_colon"] = s.prose_colon;
  out["ordinal_run"] = s.ordinal_run;
  out["heading_free_chars"] = s.heading_free_chars;
  out["max_headings_within"] = s.max_headings_within;
  out["max_headings_over"] = s.max_headings_over;
  out["table_free_chars"] = s.table_free_chars;
  out["max_tables_within"] = s.max_tables_within;
  out["max_tables_over"] = s.max_tables_over;
  out["max_bold_lead"] = s.max_bold_lead;
  out["max_bold_lead_run"] = s.max_bold_lead_run;
  out["max_bold_total"] = s.max_bold_total;
  out["max_dash"] = s.max_dash;
  out["long_sentence_len"] = s.long_sentence_len;
  out["max_consecutive_long"] = s.max_consecutive_long;
  out["max_avg_sentence_len"] = s.max_avg_sentence_len;
  out["connect_words"] = s.connect_words;
  return out;
}

}  // namespace

// The index is not range-checked, so the value must be one of the four enumerators. The view
// points at a string literal and stays valid for the whole run.
std::string_view severity_name(Severity severity) { return kSeverityNames[static_cast<std::size_t>(severity)]; }

Expected<RulePack, std::string> parse_rule_pack(std::string_view text) {
  return read_text_document<RulePack>(text, read_pack);
}

// Goes through the same read_pack as text does, but needs no check for trailing input, as a parsed
// value has nothing after it.
Expected<RulePack, std::string> read_rule_pack_json(const nlohmann::json& value) {
  return read_value_document<RulePack>(value, read_pack);
}

nlohmann::ordered_json rule_pack_to_value(const RulePack& pack) {
  // Starting from array() matters: a default-constructed value would be written as null when the
  // pack has no groups, and read_list refuses null. The same holds for rules and claims below.
  ordered_json groups = ordered_json::array();
  for (const RuleGroup& g : pack.groups) {
    ordered_json rules = ordered_json::array();
    for (const WordRule& r : g.rules) rules.push_back(word_rule_value(r));
    ordered_json group = ordered_json::object();
    group["id"] = g.id;
    group["name"] = g.name;
    group["enabled"] = g.enabled;
    group["rules"] = std::move(rules);
    groups.push_back(std::move(group));
  }
  ordered_json claims = ordered_json::array();
  for (const BusinessClaimRule& r : pack.business_claims) {
    ordered_json claim = ordered_json::object();
    claim["id"] = r.id;
    claim["desc"] = r.desc;
    claim["pattern"] = r.pattern;
    claim["enabled"] = r.enabled;
    claim["suggest"] = r.suggest;
    claims.push_back(std::move(claim));
  }
  ordered_json out = ordered_json::object();
  out["version"] = pack.version;
  out["name"] = pack.name;
  out["groups"] = std::move(groups);
  out["business_claims"] = std::move(claims);
  out["style"] = style_value(pack.style);
  return out;
}

std::string write_rule_pack_json(const RulePack& pack) { return dump_compact(rule_pack_to_value(pack)); }

Expected<std::string, std::string> write_rule_pack_pretty(const RulePack& pack) {
  try {
    // dump checks strings as it writes and throws on bytes that are not UTF-8, which a pack built
    // in memory may hold.
    return rule_pack_to_value(pack).dump(2);
  } catch (const nlohmann::json::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

// The braces fill WordRule by position, with true for enabled. Swapping two string members in the
// struct would still compile and put the texts in the wrong places.
WordRule new_word_rule(std::string id, std::string desc, std::string pattern, Severity severity, std::string suggest) {
  return {std::move(id), std::move(desc), std::move(pattern), severity, true, std::move(suggest)};
}

}  // namespace veltora::content_factory
