/*
 * Holds the wording that the check functions in checks.cpp put into their outcomes, as
 * compile-time constants. Plain texts are copied into an outcome as they stand, while those with
 * "{}" pass through fill, which formats them at run time. A literal brace in such a text would
 * therefore have to be doubled. The word lists at the end are search input rather than output: a
 * check passes as soon as one of its words occurs in the site text.
 */
#pragma once
// Every text the 23 audit checks write: titles, details and fixes, as the user reads them in the
// audit page and the exported reports. "{}" marks an inserted value.

#include <string_view>

namespace veltora::siteaudit::texts {

using T = std::string_view;

// robots_exists
inline constexpr T kRobotsPresent = "robots.txt 可访问";
inline constexpr T kRobotsMissing = "站点根目录未发现 robots.txt";
inline constexpr T kRobotsMissingFix = "在站点根目录部署 robots.txt，作为 AI 爬虫的抓取指引入口";
// robots_ai_allow
inline constexpr T kAiNoRobots = "无 robots.txt，无法确认对 AI 爬虫的策略";
inline constexpr T kAiNoRobotsFix = "部署体检报告「GEO 策略建议」生成的建议版 robots.txt（含各 AI 爬虫显式放行段）";
// This text and the next two are clauses of one detail line. Each takes a list of crawler names
// joined by "、", and the clauses that apply are joined by "；", so none should end with its own
// full stop.
inline constexpr T kAiDomestic = "国内相关被拦截：{}";
inline constexpr T kAiOverseas = "海外被拦截：{}";
inline constexpr T kAiPartial = "部分路径限制：{}";
// Stands alone in the detail, because a crawler that robots.txt does not mention cannot also be
// blocked or partly restricted.
inline constexpr T kAiNoneNamed = "未显式声明任何 AI 爬虫";
inline constexpr T kAiAllAllowed = "{} 个已知 AI 爬虫均放行";
inline constexpr T kAiFix = "体检报告「GEO 策略建议」已生成改好的 robots.txt（按爬虫逐个放行并注明影响），复制部署即可";
// llms_txt
inline constexpr T kLlmsPresent = "llms.txt 可访问，AI 可据此了解站点结构";
inline constexpr T kLlmsMissing = "未发现 llms.txt（AI 时代的站点说明文件）";
inline constexpr T kLlmsMissingFix = "部署体检报告「GEO 策略建议」生成的建议版 llms.txt（基于实际抓取到的页面）";
// llms_txt_structure
inline constexpr T kLlmsStructureAbsent = "未部署 llms.txt（由「llms.txt 已部署」项评估）";
inline constexpr T kLlmsStructureFix = "体检报告「GEO 策略建议」已生成规范结构的建议版 llms.txt，核对后替换部署";
inline constexpr T kLlmsStructureOk = "结构符合 llmstxt 规范（H1 / 简介行 / 分节 / 链接齐备）";
// sitemap
inline constexpr T kSitemapCount = "sitemap.xml 包含 {} 个 URL";
inline constexpr T kSitemapMissing = "未发现 sitemap（robots 声明与根路径均未命中）";
inline constexpr T kSitemapFix = "生成 sitemap.xml 并在 robots.txt 中用 Sitemap: 声明，方便爬虫全量发现内容";
// jsonld_present
inline constexpr T kJsonLdCount = "发现 {} 处 JSON-LD 标记";
inline constexpr T kJsonLdMissing = "未发现 JSON-LD 结构化数据";
inline constexpr T kJsonLdFix = "添加 Schema.org JSON-LD：至少 Organization 类型，产品页加 Product";
// jsonld_org
inline constexpr T kOrgFound = "已有组织实体标记，AI 可确认品牌主体";
inline constexpr T kOrgMissing = "缺 Organization 结构化标记，品牌主体信息依赖正文猜测";
inline constexpr T kOrgFix = "首页添加 Organization JSON-LD：品牌名、logo、官网、联系方式";
// jsonld_faq
inline constexpr T kFaqPageFound = "已有 FAQPage 标记，问答内容更易被 AI 直接引用";
inline constexpr T kFaqPageMissing = "缺 FAQPage 标记，问答内容被引用概率降低";
inline constexpr T kFaqPageFix = "为常见问题页添加 FAQPage JSON-LD（问题 + 简短直接回答）";
// og_tags
inline constexpr T kOgFound = "og:title / og:description 齐全";
inline constexpr T kOgMissing = "缺 OpenGraph 标签，页面摘要信息不完整";
inline constexpr T kOgFix = "补齐 og:title、og:description、og:site_name 元标签";
// meta_desc
inline constexpr T kDescLength = "已配置（{} 字）";
// Also shown when the tag is there but its content is empty, and when there is no home page to
// read.
inline constexpr T kDescMissing = "首页缺 meta description";
inline constexpr T kDescFix = "为首页编写 80-120 字的 meta description，含品牌与核心业务词";
// h1_unique
inline constexpr T kH1One = "首页有唯一 H1 主标题";
inline constexpr T kH1Many = "发现 {} 个 H1，AI 难以判断页面主旨";
// A site without a fetched home page gets this text too, since its H1 count is taken as 0.
inline constexpr T kH1None = "首页没有 H1 主标题";
inline constexpr T kH1Fix = "每页保留一个 H1，包含品牌 + 核心业务词";
// h2h3_structure
inline constexpr T kHeadingsCount = "共 {} 个 H2/H3 小节标题";
inline constexpr T kHeadingsFew = "H2/H3 仅 {} 个，正文层级过浅";
inline constexpr T kHeadingsFix = "用 H2/H3 把正文切成语义小节，AI 更擅长按小节摘录引用";
// faq_block
inline constexpr T kFaqFound = "发现问答类内容板块";
inline constexpr T kFaqMissing = "未发现 FAQ/问答板块";
inline constexpr T kFaqFix = "增设 FAQ 板块：问题用用户原话，回答第一句直接给结论（AI 最常引用的形态）";
// summary_block
inline constexpr T kSummaryFound = "发现摘要或总结性内容";
inline constexpr T kSummaryMissing = "未发现摘要/总结块，AI 需自行归纳要点";
inline constexpr T kSummaryFix = "关键页面开头加「一句话摘要」或结论块，直接提供可引用的句子";
// list_table
inline constexpr T kListsCount = "发现 {} 处列表/表格结构";
// The 2 in this sentence repeats the limit in list_table, so the two must change together.
inline constexpr T kListsFew = "列表/表格少于 2 处，内容偏段落化";
inline constexpr T kListsFix = "把参数、规格、步骤改为表格或列表呈现，提升机器可读性";
// fact_density
inline constexpr T kFactsCount = "正文含 {} 处数字（年份/参数/指标等）";
inline constexpr T kFactsFix = "补充具体数字：参数、价格区间、案例数据、成立年份——AI 引用偏好可验证的事实";
// date_fresh
inline constexpr T kYearFound = "内容含当年（{}）时效信号";
inline constexpr T kYearMissing = "未发现当年日期/更新标识，内容新鲜度不明";
inline constexpr T kYearFix = "页面标注更新日期 / 版权年份使用当年，AI 会参考新鲜度信号";
// eeat_signals
inline constexpr T kTrustFound = "发现作者/资质/案例类信任信息";
inline constexpr T kTrustMissing = "缺作者、资质、案例等信任背书信号";
inline constexpr T kTrustFix = "补充企业资质、认证、标杆案例与可查证的背书信息";
// contact_info
inline constexpr T kContactFound = "发现联系方式信息";
inline constexpr T kContactMissing = "未发现电话/邮箱等联系方式";
inline constexpr T kContactFix = "在页脚展示联系电话/邮箱/地址，方便 AI 交叉验证企业真实性";
// brand_title
inline constexpr T kTitleMissing = "首页缺 <title> 标签";
// The title inserted here and in the next text is already cut for display, but the brand was
// searched in the whole title.
inline constexpr T kTitleHasBrand = "标题「{}」含品牌词";
inline constexpr T kTitleNoBrand = "标题「{}」未含品牌词";
inline constexpr T kTitleFix = "把品牌名写进首页 <title>，格式如「品牌名 - 核心业务」";
// brand_desc
inline constexpr T kDescHasBrand = "meta description 含品牌词";
inline constexpr T kDescNoBrand = "meta description 未含品牌词";
inline constexpr T kDescBrandFix = "在 meta description 中带上品牌名，强化品牌-业务关联";
// https
inline constexpr T kHttps = "站点使用 HTTPS";
inline constexpr T kNoHttps = "站点未使用 HTTPS";
inline constexpr T kHttpsFix = "启用 HTTPS 证书，可信站点才可能被 AI 引用";
// viewport
inline constexpr T kViewport = "viewport 声明正常";
inline constexpr T kNoViewport = "缺 viewport 声明，移动端体验存疑";
inline constexpr T kViewportFix = "添加 viewport meta 标签，保证移动端可用性";

// Words searched in the site text, in order.
inline constexpr T kFaqWords[] = {"常见问题", "FAQ", "问答", "答疑"};
// "TL;DR" is listed in two spellings because the search does not fold case.
inline constexpr T kSummaryWords[] = {"摘要", "TL;DR", "tl;dr", "总结", "概述", "一览"};
inline constexpr T kTrustWords[] = {"作者", "资质", "认证", "专利", "案例", "客户"};
inline constexpr T kContactWords[] = {"电话", "联系", "客服", "400-", "邮箱"};

}  // namespace veltora::siteaudit::texts
