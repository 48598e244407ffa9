#pragma once
// The current rule pack: the custom pack saved under the setting `cf_rulepack_custom`, or the
// built-in pack when there is none, it is empty, it cannot be read from the store or no longer reads
// as a pack. Global: every project lints against the same pack.

#include <filesystem>
#include <string>

#include "content_factory/rule_pack.h"

namespace veltora::db {
class DbPool;
}

namespace veltora::content_factory {

// Never fails; a stored text that does not read is left in place, untouched and unreported.
RulePack load_current_rule_pack(db::DbPool& pool);

// Stores the pretty text of the pack. Throws Refusal (writer) or DbError (unchanged).
void save_custom_rule_pack(db::DbPool& pool, const RulePack& pack);

// Stores the empty text, so the built-in pack applies again. Throws DbError.
void reset_custom_rule_pack(db::DbPool& pool);

// Reads a pack file; the error (file system or reader, with position) is thrown as Refusal.
RulePack import_rule_pack(const std::filesystem::path& path);

// Writes the pretty text to `path` as given, replacing an existing file; a missing folder is not
// created. Throws Refusal with the system's text.
void export_rule_pack(const RulePack& pack, const std::filesystem::path& path);

// The pretty text; the writer's message is thrown as Refusal.
std::string pretty_rule_pack(const RulePack& pack);

}  // namespace veltora::content_factory
