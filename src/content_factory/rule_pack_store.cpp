/*
 * Keeps the custom rule pack as JSON text in one setting and moves packs to and from files.
 * Loading reads and parses the setting and falls back on the built-in pack with a note, while
 * saving, import and export report failure by throwing. Import only parses: patterns are tried
 * when the pack goes through save_custom_rule_pack.
 */
#include "content_factory/rule_pack_store.h"

#include <fmt/format.h>

#include "content_factory/regex.h"
#include "core/log.h"
#include "core/refusal.h"
#include "core/staged_file.h"
#include "core/text_file.h"
#include "database/settings.h"

namespace veltora::content_factory {

namespace {

constexpr const char* kLogTarget = "veltora_lib::content_factory::rule_pack";

// Subjects of the trial match: what the lint sees (Chinese prose with marks and figures, lines of
// Latin words), and runs of one kind of character cut by another, where a nested repeat backtracks.
const std::vector<std::string>& trial_subjects() {
  // Built once, on the first call, and shared by all patterns: one prose text plus 10 units with 3
  // endings each, 31 subjects.
  static const std::vector<std::string> subjects = [] {
    std::vector<std::string> out;
    std::string prose;
    for (int i = 0; i < 4; ++i) prose += "ABC 净水器是最好的，第一品牌，国家级，100% 有效。\n";
    prose += "# 标题\n**加粗**：说明 — 第一、第二；see https://example.com/a?b=1 and 2024-01-01.\n";
    out.push_back(prose);
    // Long enough for a nested repeat to show: (a+)+$ can split 40 letters in 2^39 ways before the
    // "!" defeats it, far beyond the match limit, whereas 10 letters give only 512.
    constexpr int kRun = 40;
    for (const std::string_view unit : {"a", "A", "1", " ", "中", "，", "a ", "ab", "1.", "\n"}) {
      std::string run;
      for (int i = 0; i < kRun; ++i) run += unit;
      for (const std::string_view end : {"!", "\u00a7", "中"}) out.push_back(run + std::string(end));
    }
    return out;
  }();
  return subjects;
}

std::optional<std::string> pattern_problem(std::string_view label, const std::string& id, const std::string& desc,
                                           const std::string& pattern) {
  const std::string name = desc.empty() ? id : fmt::format("{}（{}）", id, desc);
  auto regex = Regex::compile(pattern);
  if (!regex) return fmt::format("{} {} 正则编译失败: {}", label, name, regex.error());
  for (const std::string& subject : trial_subjects()) {
    // Only an error counts; finding nothing is fine. The subjects are far below the size for
    // compiled matching, so the interpreter and its limits decide.
    auto matches = regex->find_all(subject);
    if (!matches) return fmt::format("{} {} 正则试匹配出错（{}），请简化写法", label, name, matches.error());
  }
  return std::nullopt;
}

}  // namespace

// Stops at the first problem, word rules before claims, so a pack with two bad patterns is refused
// once for each.
std::optional<std::string> rule_pack_pattern_problem(const RulePack& pack) {
  for (const RuleGroup& group : pack.groups) {
    for (const WordRule& rule : group.rules) {
      if (auto problem = pattern_problem("规则", rule.id, rule.desc, rule.pattern)) return problem;
    }
  }
  for (const BusinessClaimRule& claim : pack.business_claims) {
    if (auto problem = pattern_problem("业务红线", claim.id, claim.desc, claim.pattern)) return problem;
  }
  return std::nullopt;
}

CurrentRulePack resolve_current_rule_pack(db::DbPool& pool) {
  std::optional<std::string> stored;
  try {
    stored = db::get_setting(pool, db::setting_keys::kCfRulepackCustom);
  } catch (const std::exception& e) {
    // The lint still runs, on the built-in pack, and says so.
    VLOG_WARN(kLogTarget, "[ContentFactory] 自定义规则包读取失败，改用官方内置规则: {}", e.what());
    return {official_rule_pack(), std::string(kRulePackUnreadNote)};
  }
  // Has to come before parsing, which would fail on an empty text and report a broken pack.
  if (!stored || stored->empty()) return {official_rule_pack(), {}};
  auto pack = parse_rule_pack(*stored);
  if (!pack) {
    VLOG_WARN(kLogTarget, "[ContentFactory] 已保存的自定义规则包无法解析，改用官方内置规则: {}", pack.error());
    return {official_rule_pack(), std::string(kRulePackUnparsedNote)};
  }
  // No pattern has been compiled at this point, so a stored pack with a bad one is still returned.
  return {std::move(*pack), {}};
}

RulePack load_current_rule_pack(db::DbPool& pool) { return resolve_current_rule_pack(pool).pack; }

std::string pretty_rule_pack(const RulePack& pack) {
  auto text = write_rule_pack_pretty(pack);
  if (!text) throw Refusal(text.error());
  return std::move(*text);
}

void save_custom_rule_pack(db::DbPool& pool, const RulePack& pack) {
  // Checked before the setting is written, so a refused pack leaves the saved one in place.
  if (auto problem = rule_pack_pattern_problem(pack)) throw Refusal(*problem);
  db::set_setting(pool, db::setting_keys::kCfRulepackCustom, pretty_rule_pack(pack));
}

void reset_custom_rule_pack(db::DbPool& pool) { db::set_setting(pool, db::setting_keys::kCfRulepackCustom, ""); }

RulePack import_rule_pack(const std::filesystem::path& path) {
  auto text = read_text_file(path, kMaxRulePackFileBytes, kRulePackFileTooLarge);
  if (!text) throw Refusal(text.error());
  auto pack = parse_rule_pack(*text);
  if (!pack) throw Refusal(pack.error());
  return std::move(*pack);
}

void export_rule_pack(const RulePack& pack, const std::filesystem::path& path) {
  // The text is made before the target is touched, so a pack that cannot be written out leaves an
  // existing file alone.
  const std::string text = pretty_rule_pack(pack);
  const ChosenFile target = chosen_output_file(path.native());  // its refusals name the path already
  // System and filesystem errors of the standard library derive from std::runtime_error, so they
  // become a Refusal naming the path.
  try {
    StagedFile file(target.dir, target.name, {.create_folder = false, .replace_existing = true});
    file.write(text);
    file.commit();
  } catch (const std::runtime_error& e) {
    throw Refusal(write_failed_text(path, e.what()));
  }
}

}  // namespace veltora::content_factory
