/*
 * Holds the Chinese wording of the knowledge features as compile-time string views: error and
 * warning texts shown to the user, and the fragments from which the model prompts are built. Names
 * ending in 0, 1, 2 and so on are consecutive pieces of one sentence, with a runtime value or the
 * next piece between them, so a bracket or quote opened in one piece is often closed in a later
 * one. The views point at string literals, which live as long as the program, so they can be kept
 * without copying.
 */
#pragma once
// The brand knowledge texts the user and the model see, in one place.

#include <string_view>

namespace veltora::knowledge::texts {

using sv = std::string_view;

// Entries.
inline constexpr sv kUnsupportedCategory = "不支持的分类：";

// Document reading.
inline constexpr sv kDocReadFailed = "读取文档失败：";
// The 10MB here is wording only, as are the other sizes, times and counts in these texts; editing
// one moves no limit.
inline constexpr sv kDocTooLarge = "文档超过 10MB 上限，请拆分后再上传";
inline constexpr sv kDocUnsupportedType = "暂只支持 .txt / .md / .docx 文档（PDF 后续支持）";
inline constexpr sv kDocOpenFailed = "打开文档失败：";
inline constexpr sv kDocNotDocx = "文档解析失败：不是有效的 docx 文件";
inline constexpr sv kDocNoBody = "文档解析失败：缺少正文（word/document.xml）";
inline constexpr sv kDocParseFailed = "文档解析失败：";
inline constexpr sv kDocNotRegular = "不是普通文件";
inline constexpr sv kDocSymlink = "文档或它所在的文件夹是符号链接，请直接选择文件的实际位置";
// Speaks of the body after decompression, so a docx under the 10MB file limit can still meet this
// one.
inline constexpr sv kDocBodyTooLarge = "正文解压后超过 64MB 上限";

// Generation: failures in the order they can occur.
inline constexpr sv kGenNoBrand = "请先填写品牌名";
inline constexpr sv kGenNoCategory = "请至少选择一个要生成的分类";
inline constexpr sv kGenNoSource = "没有可用的资料来源——请填写官网/业务描述，或上传文档";
inline constexpr sv kGenNoKey = "未配置任何平台 key，无法 AI 生成（请先到「设置」页配置）";
inline constexpr sv kGenPlatform = "解析平台配置异常";
inline constexpr sv kGenTimeout = "AI 平台 5 分钟内未响应（生成超时）——请减少勾选的分类或缩小上传文档后重试";
inline constexpr sv kGenLength = "生成内容超出输出长度上限被截断——请减少勾选的分类数量后重试";
inline constexpr sv kGenNoList = "模型未返回有效列表，可重试一次";
inline constexpr sv kGenNothing = "模型没有生成合格的知识条目（可能资料不足），可补充业务描述或官网后重试";
inline constexpr sv kGenCancelled = "已取消生成";

// Generation: warnings.
inline constexpr sv kWarnNoCompetitors = "项目未配置竞品，「竞品差异」类已跳过（填竞品后可生成有依据的对比条目）";
inline constexpr sv kWarnEmptyDocument = "上传的文档没有提取到有效文本——已忽略";
// Opens a full-width bracket that the next piece closes, with the reason between them; the
// unreachable pair below is built the same way.
inline constexpr sv kWarnFetchFailed0 = "官网抓取失败（";
inline constexpr sv kWarnFetchFailed1 = "）——仅基于业务描述生成";
inline constexpr sv kWarnUnreachable0 = "官网不可达（";
inline constexpr sv kWarnUnreachable1 = "）——仅基于业务描述生成，信息量有限";
inline constexpr sv kUnknownReason = "未知原因";
inline constexpr sv kWarnNoWebsite = "项目未填写官网——仅基于业务描述生成，建议补填官网后重新生成";

// The same words are spelled out in kWarnNoCompetitors and kUserCompetitorRule0, so a rename has
// to touch all three.
inline constexpr sv kCompetitorCategory = "竞品差异";

// The system message.
inline constexpr sv kSystemPrompt =
    "你是严谨的品牌资料整理助手，产出的知识条目将被 GEO 监测软件的 AI 功能（生成问题/事实纠错/内容优化）直接引用。\n"
    "【硬性约束】\n"
    "1. 严格按用户指定的分类输出，每条 JSON 标注 category/title/content。\n"
    "2. 各来源里都没有的信息禁止编造；不确定的宁可不写。\n"
    "3. 客观陈述、用可验证的事实说话，避免「最/第一/顶级」等绝对化用语和广告腔。\n"
    "4. title 不超过 20 字；content 每条 30-200 字，具体、可验证；FAQ 类 title=客户问题、content=标准答案。\n"
    "5. 同分类内各条目角度互不重复。\n"
    "6. 只输出 JSON 数组，不要任何解释或 markdown 代码块：[{\"category\":\"分类名\",\"title\":\"标题\",\"content\":\"内容\"}]";

// The user message, line by line.
inline constexpr sv kUserBrand = "品牌：";
inline constexpr sv kUserAliases = "（别名：";
// Starts by closing the bracket that kUserAliases opened, so the two pieces belong together even
// when there are no aliases to list.
inline constexpr sv kUserCompetitors = "）；竞品：";
inline constexpr sv kUserDescription = "业务介绍：";
inline constexpr sv kUserDocument = "用户上传的文档（品牌资料，与官网内容冲突时以此为准）：";
inline constexpr sv kUserFence = "---";
inline constexpr sv kUserSite = "官网内容（可能截断，无法从其中确认的信息宁可不写）：";
inline constexpr sv kUserCategories = "请只针对以下分类生成条目，每个分类最多 5 条，有把握几条写几条：";
inline constexpr sv kUserCompetitorRule0 = "竞品差异类须围绕已知竞品（";
// Repeats the precedence stated in kUserDocument, that the uploaded document wins over the
// website; change both together or the prompt contradicts itself.
inline constexpr sv kUserCompetitorRule1 = "）写；上传文档与官网内容冲突时以上传文档为准。";
inline constexpr sv kNone = "（无）";
inline constexpr sv kNoSiteText = "（无官网内容）";
inline constexpr sv kNoCompetitors = "（未配置竞品）";
inline constexpr sv kNameSeparator = "、";

// Fact check and GEO assets.
inline constexpr sv kFactNoSource =
    "请先在「项目」页填写业务描述，或在品牌知识库补充事实条目（它们是事实比对的依据）";
inline constexpr sv kFactNoPlatformsPlan = "未配置可探测的平台 key（设置页）";
inline constexpr sv kFactNoPlatformsRun = "未配置可探测的平台 key";
inline constexpr sv kFactNoParserPlan = "需要配置解析模型 key（设置页）后才能生成事实题";
inline constexpr sv kFactNoParserRun = "需要配置解析模型 key";
inline constexpr sv kGeoNoParser = "需要配置解析模型 key（设置页）后才能生成";
inline constexpr sv kParserConfig = "解析平台配置异常";
inline constexpr sv kParserNoAnswer = "解析模型无响应";
inline constexpr sv kNotJson = "解析输出异常（非 JSON）";
inline constexpr sv kFactNoQuestions = "未能生成事实题，请完善业务描述后重试";
inline constexpr sv kFactEmptyQuestions = "问题列表为空";
// Three amounts complete the sentence, for example an estimate of ¥2 plus ¥9 already spent exceeds
// a budget of ¥10.
inline constexpr sv kFactBudget0 = "已跳过：本次预估 ¥";
inline constexpr sv kFactBudget1 = " + 当月已花 ¥";
inline constexpr sv kFactBudget2 = " 超出月预算 ¥";
inline constexpr sv kFactProbeFailed = "探测失败：";
inline constexpr sv kGeoIncomplete = "生成结果不完整，请重试";

inline constexpr sv kFactSourceHeading = "品牌知识库：";
inline constexpr sv kFactQuestionPrompt0 = "基于品牌事实源，生成 6 道可验证品牌事实的提问（用户会这样问 AI 助手），只输出 JSON：";
// A raw literal, so the quotes reach the model unescaped. The key "questions" is the reply's
// shape, and whatever reads the reply depends on it.
inline constexpr sv kFactQuestionPrompt1 = R"t({"questions":["..."]})t";
inline constexpr sv kFactQuestionPrompt2 =
    "。题型覆盖：成立/发展节点、产品参数或规格、价格区间、服务范围、与竞品的差异点。只出「事实源里有答案」的题，禁止编造。";
inline constexpr sv kFactBrand = "品牌：";
inline constexpr sv kFactSource = "事实源：";
inline constexpr sv kJudge0 = "事实核查引擎。以下是各 AI 平台对「";
inline constexpr sv kJudge1 = "」事实类问题的回答。以品牌事实源为依据，只输出 JSON：";
// The value after correct_count is a description in words, so this is a pattern for the model and
// would not parse as JSON itself.
inline constexpr sv kJudge2 =
    R"t({"discrepancies":[{"platform":"平台名","question":"问题","claim":"AI 的可疑/错误陈述","evidence":"原话摘录(50字内)","correction":"按事实源的正确说法"}],"correct_count": 与事实源无冲突的回答数})t";
inline constexpr sv kJudge3 =
    "。【硬性约束】只标记与事实源明确矛盾或编造具体数字/年份的陈述；模糊但不算错的不要标；没有差异给空数组和正确计数。";
inline constexpr sv kJudgeSource = "品牌事实源：";
inline constexpr sv kJudgeAnswers = "回答：";

// In the GEO prompt "\n" is sent as the two characters backslash and n.
inline constexpr sv kGeo0 = "你是 GEO 顾问。根据品牌资料生成两份物料草稿，只输出 JSON：";
// Ends in the middle of the llms_txt value, where the website goes; kGeo2 then closes the bracket
// and the JSON string.
inline constexpr sv kGeo1 =
    R"t({"llms_txt": "完整 llms.txt 文件内容（格式：# 站点名\n> 一句话定位\n\n## 核心页面\n- [标题](路径): 一行说明，路径用 /about /products 等标准路径，官网为 )t";
inline constexpr sv kGeo2 =
    R"t(）","faq_jsonld": "完整 FAQPage JSON-LD（schema.org，mainEntity 数组 4-6 条，question 取自下面的问题列表，answer 基于业务描述起草、每条 60 字内、事实不确定时写通用表述）"})t";
inline constexpr sv kGeo3 = R"t(。【硬性约束】answer 是草稿，不得编造业务描述里没有的具体数字/年份；JSON 字符串内换行用 \n。)t";
// Not a raw literal, unlike the three labels after it, so it carries two real line breaks.
inline constexpr sv kGeoBrand = "\n\n品牌：";
inline constexpr sv kGeoDescription = R"t(\n业务描述：)t";
inline constexpr sv kGeoSite = R"t(\n官网：)t";
inline constexpr sv kGeoQuestions = R"t(\n\n问题列表：)t";
inline constexpr sv kGeoPlaceholderSite = "https://www.example.com";
inline constexpr sv kGeoNoDescription = "（未填写，写通用定位）";
inline constexpr sv kGeoNoSite = "未配置";
// The 4 questions asked for here stay within the 4 to 6 entries that kGeo2 demands.
inline constexpr sv kGeoNoQuestions = "（问题池为空，FAQ 由你按品牌业务拟 4 条常见问题）";

}  // namespace veltora::knowledge::texts
