#include "content_factory/rule_pack_store.h"

#include "core/refusal.h"
#include "core/staged_file.h"
#include "core/text_file.h"
#include "database/settings.h"

namespace veltora::content_factory {

RulePack load_current_rule_pack(db::DbPool& pool) {
  std::optional<std::string> stored;
  try {
    stored = db::get_setting(pool, db::setting_keys::kCfRulepackCustom);
  } catch (const std::exception&) {
    // An unreadable store means the built-in pack, as an empty one does.
    return official_rule_pack();
  }
  if (!stored || stored->empty()) return official_rule_pack();
  auto pack = parse_rule_pack(*stored);
  if (!pack) return official_rule_pack();
  return std::move(*pack);
}

std::string pretty_rule_pack(const RulePack& pack) {
  auto text = write_rule_pack_pretty(pack);
  if (!text) throw Refusal(text.error());
  return std::move(*text);
}

void save_custom_rule_pack(db::DbPool& pool, const RulePack& pack) {
  db::set_setting(pool, db::setting_keys::kCfRulepackCustom, pretty_rule_pack(pack));
}

void reset_custom_rule_pack(db::DbPool& pool) { db::set_setting(pool, db::setting_keys::kCfRulepackCustom, ""); }

RulePack import_rule_pack(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) throw Refusal(text.error());
  auto pack = parse_rule_pack(*text);
  if (!pack) throw Refusal(pack.error());
  return std::move(*pack);
}

void export_rule_pack(const RulePack& pack, const std::filesystem::path& path) {
  const std::string text = pretty_rule_pack(pack);
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  try {
    StagedFile file(dir, path.filename().string(), {.create_folder = false, .replace_existing = true});
    file.write(text);
    file.commit();
  } catch (const std::runtime_error& e) {
    throw Refusal(write_failed_text(path, e.what()));
  }
}

}  // namespace veltora::content_factory
