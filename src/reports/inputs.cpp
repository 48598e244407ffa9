/*
 * Supplies two kinds of report input: the white-label texts from the settings, with a default for
 * each, and the figures of one audit group from its JSON.
 */
#include "reports/inputs.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

#include "core/log.h"
#include "database/settings.h"
#include "reports/read.h"

namespace veltora::reports {

namespace {

std::string setting_or(db::DbPool& pool, std::string_view key, std::string_view fallback) {
  std::optional<std::string> value;
  try {
    value = db::get_setting(pool, key);
  } catch (const std::exception& e) {
    // A report goes out with the default text rather than not at all.
    VLOG_WARN("veltora_lib::reports", "[Report] 白标设置读取失败 {}：{}", key, e.what());
  }
  // An empty stored value counts as unset, so clearing a setting brings its default back.
  if (!value || value->empty()) return std::string(fallback);
  return *value;
}

}  // namespace

// Each setting is read on its own, so one failed read leaves the other two intact.
WhiteLabel load_white_label(db::DbPool& pool) {
  WhiteLabel wl;
  wl.name = setting_or(pool, db::setting_keys::kWlName, db::setting_keys::kWlNameDefault);
  wl.color = setting_or(pool, db::setting_keys::kWlColor, db::setting_keys::kWlColorDefault);
  wl.footer = setting_or(pool, db::setting_keys::kWlFooter, db::setting_keys::kWlFooterDefault);
  return wl;
}

AuditGroupScore audit_group_score(const nlohmann::json& element) {
  return {read_text(element, {"label"}), read_number(element, {"score"}), read_number(element, {"weight"})};
}

}  // namespace veltora::reports
