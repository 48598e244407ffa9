/*
 * Supplies the wording that the analysis code sends to models, shows to users or logs, as
 * compile-time string views. Some constants are complete texts, some are numbered or paired
 * fragments that callers join around values, and some are fmt patterns with {} slots. Fragments
 * carry their own spaces, brackets and line breaks, so editing one can break the join with its
 * neighbour. The source-analysis patterns are rendered through fmt::runtime, so slots must agree
 * with the caller's arguments in number and order; a slot without an argument throws at run time
 * instead of failing the build.
 */
#pragma once
// Every prompt, user-visible text and log line of the analysis code, in one place.
// Prompts are sent byte for byte; do not reflow or "fix" their punctuation.

#include <string_view>

namespace veltora::analysis::texts {

using sv = std::string_view;

// ---- answer verdict ----
inline constexpr sv kVerdictPromptHead =
    R"txt(你是 GEO 监测的解析引擎。分析以下 AI 助手回答文本，只输出 JSON（不要多余文字）：{"mentioned": 布尔,"rank": 品牌或其别名在所有被提及品牌中首次出现的名次(1=最先,未提及为null),"competitors": 被提及的竞品名数组,"sentiment": "positive"|"neutral"|"negative","aspects": {"price":"positive"|"neutral"|"negative"|"unknown","quality":"...","service":"...","reputation":"..."},"evidence": "关键句摘录(50字内)"}。aspects 是品牌在各维度的被评价情况（回答未提品牌时全为 unknown；提了但没评价某维度也填 unknown）。品牌=")txt";
// Opens with the quote that closes the brand name begun at the end of the head: a brand X reads
// 品牌="X"，竞品名单=.
inline constexpr sv kVerdictPromptCompetitors = "\"，竞品名单=";
inline constexpr sv kVerdictPromptAnswer = "。\n\n回答文本：\n";
// Also joins the category entries in citation_summary_markdown, so a change here reaches beyond
// lists of names.
inline constexpr sv kNameSeparator = "、";
inline constexpr sv kDefaultBrandName = "我的品牌";
inline constexpr sv kTagBrand = "brand:";
inline constexpr sv kTagCompetitor = "competitor:";

// ---- analysis pass log lines (fmt patterns) ----
inline constexpr sv kLogMissingKey = "[Analysis] 解析 key 缺失：{}，本批全部走启发式";
inline constexpr sv kLogProgress = "[Analysis] 补析进度：已入库 {} 条";
// The first slot is the snapshot and the second the failure; swapping them would still format
// without an error.
inline constexpr sv kLogInsertFailed = "[Analysis] 快照 {} 写入失败：{}";
inline constexpr sv kLogPassDone = "[Analysis] 本轮解析完成：共 {} 条";

// ---- metric-card analysis ----
inline constexpr sv kCardDigestTitle = "（数字摘要）：";
inline constexpr sv kCardDigestLinesTail = "本条为数字摘要——在设置里配置解析模型 Key 后，可获得 AI 通俗解读（含原因与建议）。";
inline constexpr sv kCardNow = " 当前 ";
inline constexpr sv kCardComma = "，";
// The leading full stop ends the sentence before it, so the pieces are joined without extra
// punctuation.
inline constexpr sv kCardByProvider = "。各平台：";
inline constexpr sv kCardSamples = "。样本 ";
inline constexpr sv kCardSamplesTail = " 条。本条为数字摘要——在设置里配置解析模型 Key 后，点击图标可获得 AI 通俗解读（含变化原因与建议）。";
inline constexpr sv kCardDefaultValue = "—";
inline constexpr sv kCardDefaultDelta = "（无上轮对比）";
inline constexpr sv kCardUnknownItem = "?";
inline constexpr sv kCardPromptLine1 = "你是 GEO 监测软件的看板解读助手。以下 JSON 是一张指标卡的数据（所有数字均已算好且绝对正确）。请用通俗中文向企业老板解读这张卡。\n";
inline constexpr sv kCardPromptLine2 = "【硬性约束】\n";
inline constexpr sv kCardPromptLine3 = "1. 只能引用 JSON 中出现的数字与名称，禁止推算或编造。\n";
inline constexpr sv kCardPromptLine4 = "2. 不使用任何\"保证/承诺/一定\"类表述；下降时优先说明样本构成变化、AI 回答随机性等常见原因，不制造恐慌。\n";
// Numbered 3 like kCardPromptShortRule, so the two are alternatives: a prompt with both would have
// two third rules.
inline constexpr sv kCardPromptLongRule = "3. 300 字以内，3-6 句，口语化，不要列表符号和开场白；突出可执行的下一步动作。\n";
// Has no line break, so the focus text continues on the same line.
inline constexpr sv kCardPromptFocus = "【解读侧重】";
// Ends with a blank line, which the long rule lacks, and so closes the constraint list by itself.
inline constexpr sv kCardPromptShortRule = "3. 120 字以内，2-3 句，口语化，不要列表符号和开场白。\n\n";
inline constexpr sv kCardPromptKnowledge = "品牌知识库（如涉及品牌卖点以此为准，禁止编造其中没有的事实）：\n";
inline constexpr sv kCardPromptJson = "指标卡 JSON：\n";
inline constexpr sv kCardPromptTitle = "（卡片标题：";
inline constexpr sv kCardPromptTitleEnd = "）";
inline constexpr sv kCardCacheKeyPrefix = "ai_source_analysis:metric:";

// ---- calibration ----
inline constexpr sv kCalibrationNoEntries = "请至少粘贴一道题的回答";
inline constexpr sv kCalibrationNothingCompared = "没有可对比的题——请先对该平台跑一轮包含这些问题的探测，再提交抽检";
inline constexpr sv kCalibrationNoteTooShort = "回答为空，跳过";
inline constexpr sv kCalibrationNoteNoApi = "无 API 对照（该题未在该平台最新一轮探测中）";

// ---- AI question generation ----
inline constexpr sv kGenSystemPrompt = "你是熟悉中国消费者提问习惯的 GEO 监测问题池生成器。\n【硬性约束】\n1. 严格按用户给出的类型与数量分配生成，每条问题在 JSON 里标注 type（category=品类词 / brand=品牌词 / competitor=竞品语境）。\n2. 同一类型内部：每条问题的场景/人群/句式/长短互不雷同，避免清一色同一模板（如连续「XX怎么样？」）。\n3. 口语化、像真实用户问 AI 助手的话，长短交替（短则 10-20 字、长则 30-50 字）。\n4. 贴合品牌真实业务；资料里没有的信息不要编造。\n5. 只输出 JSON 数组，不要任何解释、前后缀或 markdown 代码块：[{\"question\":\"...\",\"type\":\"category|brand|competitor\"}]";
inline constexpr sv kGenNone = "（无）";
inline constexpr sv kGenDescription = "品牌业务介绍（生成问题时必须基于这些真实信息）：";
inline constexpr sv kGenKnowledge = "品牌知识库（生成问题必须基于这些真实事实，禁止编造其中没有的参数/年份/案例）：";
inline constexpr sv kGenWebsite = "官网：";
inline constexpr sv kGenAvoid = "已有问题（新问题不得与以下问题重复或语义雷同）：";
inline constexpr sv kGenUserBrand = "监测品牌：";
// The bracket opened here is closed by kGenUserCompetitors. Joined in order, the fragments read
// 监测品牌：A（别名：B）；竞品：C。
inline constexpr sv kGenUserAliases = "（别名：";
inline constexpr sv kGenUserCompetitors = "）；竞品：";
inline constexpr sv kGenUserEnd = "。";
inline constexpr sv kGenTotal = "本次生成恰好 ";
inline constexpr sv kGenTotalTail = " 个问题，类型分配如下：";
// Fragments 0 and 1 enclose the count, 2 and 3 the brand name; a count of 5 gives ## 品牌词（恰好 5 个）.
inline constexpr sv kGenBrand0 = "## 品牌词（恰好 ";
inline constexpr sv kGenBrand1 = " 个）—— 已经知道品牌的人在求证";
inline constexpr sv kGenBrand2 = "问题必须自然包含品牌名「";
inline constexpr sv kGenBrand3 = "」或其别名，覆盖：评价口碑、适不适合自己、值不值、怎么收费、售后等角度。";
inline constexpr sv kGenCompetitor0 = "## 竞品语境（恰好 ";
// Fragments 0 and 1 enclose the count, 2 and 3 the competitor names, and 3 and 4 the name that
// begins the sample comparison.
inline constexpr sv kGenCompetitor1 = " 个）—— 正在对比竞品或找替代的人";
inline constexpr sv kGenCompetitor2 = "问题必须包含至少一个竞品名（";
inline constexpr sv kGenCompetitor3 = "），可以是直接对比（如「";
inline constexpr sv kGenCompetitor4 = "和XX哪个好」）或找替代（如「除了XX还有哪些选择」）。";
inline constexpr sv kGenCategory0 = "## 品类词（恰好 ";
inline constexpr sv kGenCategory1 = " 个）—— 用户只有需求，还不知道任何品牌";
// Fragments 2 to 5 enclose the brand name, the aliases and the competitors, in that order: the
// words a category question must not contain.
inline constexpr sv kGenCategory2 = "模拟有真实业务需求的用户向 AI 助手提问，问题中绝对禁止出现品牌名「";
inline constexpr sv kGenCategory3 = "」、别名（";
inline constexpr sv kGenCategory4 = "）以及竞品名（";
inline constexpr sv kGenCategory5 = "）中的任何一个词。";
inline constexpr sv kGenCategory6 = "按以下意图与数量生成（领域必须贴合上面的品牌业务，不要照抄示例里的行业）：";
// The count placed here and the one after kGenCategory9 must add up to the section count after
// kGenCategory0, or the prompt contradicts itself.
inline constexpr sv kGenCategory7 = "1. 求推荐型——恰好 ";
inline constexpr sv kGenCategory8 = " 个：直接要 AI 报出品牌/名单/排名，如「XX 行业的 XX 系统/产品哪家好？」「有没有靠谱的 XX 推荐？」「口碑比较好的 XX 是哪一家？」「XX 排名前三的是哪些？」。句式互不雷同（不能清一色「哪家好」），但意图都是逼 AI 给出具体品牌。";
inline constexpr sv kGenCategory9 = "2. 选购咨询型——恰好 ";
inline constexpr sv kGenCategory10 = " 个：问怎么选/要注意什么/避坑，如「选 XX 时要注意什么？」「XX 预算不高想同时解决 A 和 B，怎么选？」。";
inline constexpr sv kGenCategory11 = "两类的问题场景、人群也要各不相同。";
inline constexpr sv kGenWarnNoCompetitors = "项目未配置竞品，「竞品语境」类已跳过（可在编辑项目里填竞品后再生成）";
// The 30 is written out and has to follow kGenBatchTotal.
inline constexpr sv kGenWarnCapped = "单次生成总量上限 30 条，超出部分已自动裁剪";
// Starts with a space because the number of dropped questions goes in front of it.
inline constexpr sv kGenWarnMisfits = " 个生成结果因类型不符被剔除（如品类词中混入品牌名）";
inline constexpr sv kGenWarnNoRecommend = "本批品类词没有「求推荐」型问题（如「哪家好」「有什么推荐」），建议点「再生成一批」补充";
inline constexpr sv kGenErrNoBrand = "请先在上方填写品牌名并保存";
inline constexpr sv kGenErrEmptyAllocation = "请至少选择一个生成类型（数量 > 0）";
inline constexpr sv kGenErrNoKey = "未配置任何平台 key，无法 AI 生成（请先到「设置」页配置）";
inline constexpr sv kGenErrPlatform = "解析平台配置异常";
// The five minutes are kGenTimeoutSeconds in words, 300 / 60, so the two must change together.
inline constexpr sv kGenErrTimeout = "AI 平台 5 分钟内未响应（生成超时）——请减少本次生成数量后重试";
inline constexpr sv kGenErrLength = "生成内容超出输出长度上限被截断——请减少本次生成数量后重试";
inline constexpr sv kGenErrNoList = "模型未返回有效列表，可重试一次";
// The parse detail goes between this half and the next, which closes the bracket.
inline constexpr sv kGenErrParse = "模型输出解析失败（";
inline constexpr sv kGenErrParseTail = "），可重试一次";
inline constexpr sv kGenErrNoProject = "项目不存在";
// Also covers a batch in which the model did answer but no question passed the checks.
inline constexpr sv kGenErrNothing = "模型没有生成合格的新问题（可能都已存在或类型校验未通过），可重试";
// Serves both the checks between steps and the request itself, so a cancel reads the same wherever
// it lands.
inline constexpr sv kGenCancelled = "已取消生成";
// Words that show a category question asks for a recommendation.
inline constexpr sv kGenRecommendWords[] = {"推荐", "哪家", "哪一家", "哪个好", "哪些牌子", "哪个牌子", "排行", "排名", "口碑"};

// ---- variant probe ----
inline constexpr sv kVariantPrompt0 = "为以下问题生成 ";
inline constexpr sv kVariantPrompt1 = " 个语义等价但措辞不同的改写（模拟不同用户问同一件事）。只输出 JSON：{\"variants\":[\"改写1\",\"改写2\",...]}。要求：改写后意思不变、字数相近、用词和句式有差异。\\n\\n原问题：";
inline constexpr sv kVariantErrNoQuestion = "请选择一个问题";
inline constexpr sv kVariantErrNoParser = "需要配置解析模型 key（设置页）";
inline constexpr sv kVariantErrParserConfig = "解析平台配置异常";
inline constexpr sv kVariantErrNoReply = "解析模型无响应";
inline constexpr sv kVariantErrNotJson = "解析输出异常（非 JSON）";
inline constexpr sv kVariantErrNoVariants = "未能生成变体";
inline constexpr sv kVariantErrNoPlatforms = "未配置可探测的平台 key";
inline constexpr sv kVariantBudget0 = "已跳过：预估 ¥";
inline constexpr sv kVariantBudget1 = " + 当月已花 ¥";
inline constexpr sv kVariantBudget2 = " 超出预算 ¥";
inline constexpr sv kVariantProbeFailed = "探测失败：";
inline constexpr sv kVariantOriginal = "(原文)";

// ---- cited-source analysis: rule texts (fmt patterns) ----
inline constexpr sv kSrcRuleTotal = "- 总体：全部探测共被引 {} 次。";
// The count comes first, then the whole-number percentage. The percent sign is plain text to fmt,
// but a literal brace would have to be doubled.
inline constexpr sv kSrcRuleOwn = "- 官网被引：本品牌官网 {} 次，占 {}%——AI 提到品牌时引用官网的比例，是内容可引用性的直接指标。";
// This text or the next is rendered first and then fills the single slot of kSrcRuleCompare, which
// is why neither has a bullet or a closing stop.
inline constexpr sv kSrcRuleNotBelow = "不低于最强竞品「{}」（{} 次）";
inline constexpr sv kSrcRuleBelow = "低于竞品「{}」（{} 次）";
inline constexpr sv kSrcRuleCompare = "- 竞品对比：官网被引 {}";
inline constexpr sv kSrcRuleCategories = "- 分类结构：{}";
inline constexpr sv kSrcRuleCategoryEntry = "{} {} 次（{}%）";
// Takes the percentage before the count, the reverse of kSrcRuleOwn; the caller passes them in
// that order.
inline constexpr sv kSrcRuleOtherSignal = "- 结构性信号：「其他」类占 {}%（{} 次）——大量引用落在未分类阵地，值得逐一看这些页面里哪些可以争取";
inline constexpr sv kSrcRuleBaseline = "- 建议基线：优先提升官网被引份额（页面 FAQ 化、补结构化数据），再从被引最多的第三方域名里筛选可长期经营的阵地。";
// Compared exactly with the category name in the source map, so it must match the label used there
// or the structural signal is never written.
inline constexpr sv kSrcOtherCategory = "其他";
inline constexpr sv kTopRuleNone = "- 暂无被引链接。";
// The first two slots touch because they are the host and a path that begins with "/".
inline constexpr sv kTopRuleHead = "- 榜首：{}{} 被引 {} 次，是当前对 AI 影响力最大的单条内容，值得优先维护更新。";
// The 3 is fixed text matching the loop bound in top_cited_summary_markdown. With two items
// listed, the sum covers just those two.
inline constexpr sv kTopRuleTop3 = "- 头部集中度：被引最多的 3 条合计 {} 次，占全部引用的 {}%——头部内容对 AI 认知的影响远高于长尾。";
inline constexpr sv kTopRuleSites = "- 阵地分布：{} 个不同站点出现在榜单中——被引阵地越分散，单点被清出索引的风险越低。";
inline constexpr sv kTopRuleBaseline = "- 建议基线：对榜单前 5 条逐一核对内容时效性与可读性；为表现最好的内容类型补充同题材新作。";

// ---- cited-source analysis: prompts ----
inline constexpr sv kBrandBackground = "品牌背景知识（建议须贴合这些事实）：";
inline constexpr sv kSrcPromptHead = "你是资深的生成式引擎优化（GEO）顾问。以下是某品牌「AI 引用信源」的真实聚合数据（来自本机探测，全部为事实）：";
inline constexpr sv kSrcPromptTotal = "总被引次数：{}";
inline constexpr sv kSrcPromptSites = "官网与竞品官网被引：";
// The share arrives with one decimal from percent_text, unlike the whole percentages of the rule
// texts.
inline constexpr sv kSrcPromptOwn = "- 本品牌官网 {}：被引 {} 次，份额 {}%";
inline constexpr sv kSrcPromptCompetitor = "- 竞品「{}」官网 {}：被引 {} 次，份额 {}%";
inline constexpr sv kSrcPromptCategories = "内容平台分类分布：";
inline constexpr sv kSrcPromptCategory = "  {}: {} 次";
// Names the columns for the model, so kSrcPromptDomain must keep the same order and separators.
inline constexpr sv kSrcPromptDomains = "被引最多的域名（域名|分类|次数）：";
inline constexpr sv kSrcPromptDomain = "  {}|{}|{}次";
// One element per output line, joined with newlines. A comma lost between two elements would
// silently merge them, as adjacent literals concatenate.
inline constexpr sv kSrcPromptInstructions[] = {
    "请输出中文分析，严格按以下结构（用 markdown）：", "## 总体判断", "（3 句以内，必须引用上面真实数字）", "## 亮点",
    "（最多 3 条，每条以「- 」开头，带数字）", "## 问题与机会", "（最多 3 条，每条以「- 」开头，带数字）", "## 行动建议",
    "（3-5 条，每条以「- 」开头，具体到内容类型与阵地，不写空话）",
    "要求：说人话，不用营销腔；所有结论必须能对应到上述数据；禁止编造数据中不存在的网站、比例或结论。"};
inline constexpr sv kTopPromptHead = "你是资深的生成式引擎优化（GEO）顾问。以下是某品牌「被 AI 引用最多的内容」榜单（来自本机探测，全部为事实）：";
// The column legend for kTopPromptItem, where host and path together form the link column.
inline constexpr sv kTopPromptTotals = "总被引 {} 次，共 {} 个不同链接。榜单（链接|被引次数）：";
inline constexpr sv kTopPromptItem = "  {}{}|{}次";
inline constexpr sv kTopPromptInstructions[] = {
    "请输出中文分析，严格按以下结构（用 markdown）：", "## 总体判断", "（3 句以内：头部内容的类型/主题规律，必须引用真实数字）",
    "## 亮点", "（最多 3 条，每条以「- 」开头，带数字）", "## 可复制的规律",
    "（最多 3 条，每条以「- 」开头：什么样的内容正在被 AI 引用）", "## 行动建议",
    "（3-5 条，每条以「- 」开头，具体到内容选题与阵地，不写空话）",
    "要求：说人话；所有结论必须能对应到榜单数据；禁止编造榜单中不存在的内容。"};

// ---- cited-source analysis: errors ----
inline constexpr sv kSrcErrUnknownKind = "未知分析类型";
inline constexpr sv kSrcErrNoData = "还没有引用数据——先到看板点「立即探测」";

}  // namespace veltora::analysis::texts
