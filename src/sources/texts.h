#pragma once
// Prompts and log lines of the source-map code, in one place. Prompts are sent byte for byte.

#include <string_view>

namespace veltora::sources::texts {

using sv = std::string_view;

// ---- host classification: head + categories joined + kClassifyHosts + hosts joined ----
inline constexpr sv kClassifyHead =
    R"txt(把以下网站域名按内容平台类型分类，只输出 JSON（不要多余文字），格式：{"域名": "类别"}。类别只能从这些里选：)txt";
inline constexpr sv kClassifyHosts = "。域名列表：";
inline constexpr sv kListSeparator = "、";

// ---- log lines (fmt patterns) ----
inline constexpr sv kLogClassStoreFailed = "[SourceMap] 域名分类写入失败 {}：{}";
inline constexpr sv kLogClassifyFailed = "[SourceMap] 域名分类调用失败：{}";
inline constexpr sv kLogCompetitorSitesUnread = "[Registry] 竞品站点读取失败：{}";
inline constexpr sv kLogContentCountFailed = "[Content] 引用计数失败：{}";

// ---- content items ----
inline constexpr sv kInvalidUrl = "URL 无效";
inline constexpr sv kDuplicateUrl = "该 URL 已登记过";
inline constexpr sv kItemLimit =
    "登记数量已达上限（100 条/项目）。内容登记仅支持您本人发布的内容，如需登记更多请删除旧条目";
inline constexpr sv kRegisteredStatus = "已登记";

}  // namespace veltora::sources::texts
