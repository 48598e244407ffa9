#pragma once
// The current rule pack: the custom pack saved under the setting `cf_rulepack_custom`, or the
// built-in pack when there is none, it is empty, it cannot be read from the store or no longer reads
// as a pack. Global: every project lints against the same pack.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "content_factory/rule_pack.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::content_factory {

// The pack a lint runs on, and why the built-in one stands in for the user's when it does because
// the store could not be read or its text no longer reads as a pack (empty otherwise; no custom pack
// saved, or one reset, is no reason). The failure is logged; a stored text is left as it is.
struct CurrentRulePack {
  RulePack pack;
  std::string fallback_note;
};
CurrentRulePack resolve_current_rule_pack(db::DbPool& pool);

inline constexpr std::string_view kRulePackUnreadNote = "自定义规则包读取失败，本次按官方内置规则检查（详见日志）";
inline constexpr std::string_view kRulePackUnparsedNote =
    "已保存的自定义规则包无法解析，本次按官方内置规则检查（详见日志）";

// The pack alone; never fails.
RulePack load_current_rule_pack(db::DbPool& pool);

// Why a pack would make every lint fail: the first pattern, enabled or not, that does not compile
// with the lint's options, or that runs out of the lint's match limit on a small fixed sample (runs of
// letters, digits, blanks, Chinese text and punctuation, each ending in a character that breaks
// them, the shape that makes nested repeats backtrack without end). The text names the rule. The
// sample cannot foresee every text: a pattern that only runs away on a rare input still fails that lint.
std::optional<std::string> rule_pack_pattern_problem(const RulePack& pack);

// Stores the pretty text of the pack after rule_pack_pattern_problem found nothing. Throws Refusal
// (the problem, or the writer's text) or DbError (unchanged).
void save_custom_rule_pack(db::DbPool& pool, const RulePack& pack);

// Stores the empty text, so the built-in pack applies again. Throws DbError.
void reset_custom_rule_pack(db::DbPool& pool);

// A pack file is read whole: one larger than every other way a pack arrives (16 MiB) is refused
// from its size, before anything is read.
inline constexpr std::uint64_t kMaxRulePackFileBytes = std::uint64_t{16} << 20;
inline constexpr std::string_view kRulePackFileTooLarge = "规则包文件超过 16 MiB 上限，未读取";

// Reads a pack file; the error (file system or reader, with position) is thrown as Refusal.
RulePack import_rule_pack(const std::filesystem::path& path);

// Writes the pretty text to `path` (absolute, see chosen_output_file), replacing an existing regular
// file; a missing folder is not created. Throws Refusal with the check's or the system's text.
void export_rule_pack(const RulePack& pack, const std::filesystem::path& path);

// The pretty text; the writer's message is thrown as Refusal.
std::string pretty_rule_pack(const RulePack& pack);

}  // namespace veltora::content_factory
