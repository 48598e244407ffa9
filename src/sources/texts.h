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

// ---- source authority ----
inline constexpr sv kAuthorityPrompt =
    R"txt(评估以下网站域名在品牌可见性（GEO）场景下的权威度。只输出 JSON：{"scores":[{"domain":"...","authority":"high"|"medium"|"low","reason":"简短理由(20字内)"}]}。权威度标准：政府/学术/权威媒体=high，行业垂直/知名平台=medium，不知名/UGC/低质=low。

域名列表：)txt";
inline constexpr sv kNoCitations = "还没有引用数据";
inline constexpr sv kAuthorityNoParser = "需要配置解析模型 key";
inline constexpr sv kParserConfigBroken = "解析平台配置异常";
inline constexpr sv kParserNoReply = "解析模型无响应";
inline constexpr sv kAuthorityNotJson = "解析输出异常";
inline constexpr sv kLogAuthorityStoreFailed = "[Authority] 权威度结果缓存失败：{}";

// ---- brand source discovery: the brand goes between the two halves ----
inline constexpr sv kDiscoverPromptHead = "有哪些网站和平台上有介绍「";
inline constexpr sv kDiscoverPromptTail = "」的内容？请列出具体的网站或平台名称（如知乎、行业媒体、官网等），按可靠性排序，不要展开介绍。";
inline constexpr sv kDiscoverNoPlatform = "需要至少一个支持联网的平台 key（推荐先在「设置」页配置豆包）";
inline constexpr sv kDiscoverNoCatalogue = "平台注册表异常";
inline constexpr sv kDiscoverFailed = "联网代查失败：";

// ---- content review and rewrite ----
inline constexpr sv kReviewPrompt =
    R"txt(你是 GEO（生成引擎优化）内容评审。评审以下文章草稿的「AI 可引用性」，只输出 JSON：{"score": 0-100 整数总分,"facts": 0-100 事实密度（具体数字/参数/日期等可验证事实）,"faq": 0-100 问答适配（是否有明确的问题-答案结构）,"quotable": 0-100 可摘录性（是否有 AI 能直接引用的结论句）,"brand": 0-100 品牌关联（品牌与核心卖点的绑定清晰度）,"strengths": ["2-3 条最容易被 AI 引用的优点"],"fixes": ["3-5 条最值得改的具体建议，每条不超过 50 字"]}。【硬性约束】只基于草稿实际内容评价，禁止编造草稿里没有的信息。

草稿：
)txt";
// The rewrite prompt: head + fix list + middle + article + tail.
inline constexpr sv kRewritePromptHead =
    "你是 GEO 内容改写专家。以下是文章草稿和优化建议。按建议重写文章，保持原意和事实不变，只优化结构和表达方式。\n\n优化建议：\n";
inline constexpr sv kRewritePromptMiddle = "\n\n原文：\n";
inline constexpr sv kRewritePromptTail = "\n\n只输出改写后的文章全文（不要说明、不要标题标记）。";
inline constexpr sv kReviewTooShort = "内容太短——请粘贴至少 100 字的文章草稿";
inline constexpr sv kRewriteTooShort = "内容太短";
inline constexpr sv kReviewNoParser = "需要配置解析模型 key（设置页）后才能分析内容";
inline constexpr sv kRewriteNoParser = "需要配置解析模型 key（设置页）";
inline constexpr sv kReviewNotJson = "解析输出异常（非 JSON）";

}  // namespace veltora::sources::texts
