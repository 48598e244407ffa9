/*
 * Two gates that turn a user's address into its normalized domain or throw a Refusal: one reads
 * the stored verification row, the other judges the name alone, without the database.
 */
#include "siteaudit/verified_domain.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/address_guard.h"
#include "core/http_client.h"
#include "core/refusal.h"
#include "core/text_keys.h"
#include "database/repos/site_audits.h"

namespace veltora::siteaudit {

std::string require_verified_domain(db::DbPool& pool, std::string_view website) {
  auto domain = normalize_domain(website);
  if (!domain) throw Refusal("无法从输入中解析域名");
  auto row = db::get_site_verification_row(pool, *domain);
  // A row by itself is not enough: without verified_at it is refused like a missing one.
  if (!row || !row->verified_at) {
    throw Refusal(fmt::format(
        "站点 {} 未通过所有权验证——请先在「官网体检」页完成文件验证（下载验证文件 → 上传到站点根目录 → 在线验证）",
        *domain));
  }
  return *domain;
}

std::string fetchable_domain(std::string_view url) {
  auto domain = normalize_domain(url);
  if (!domain) throw Refusal("无法从输入中解析域名");
  if (refused_without_lookup(*domain)) throw Refusal(std::string(http::kAddressRefused));
  return *domain;
}

}  // namespace veltora::siteaudit
