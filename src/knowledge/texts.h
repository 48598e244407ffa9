#pragma once
// The brand knowledge texts the user and the model see, in one place.

#include <string_view>

namespace veltora::knowledge::texts {

using sv = std::string_view;

// Entries.
inline constexpr sv kUnsupportedCategory = "不支持的分类：";

// Document reading.
inline constexpr sv kDocReadFailed = "读取文档失败：";
inline constexpr sv kDocTooLarge = "文档超过 10MB 上限，请拆分后再上传";
inline constexpr sv kDocUnsupportedType = "暂只支持 .txt / .md / .docx 文档（PDF 后续支持）";
inline constexpr sv kDocOpenFailed = "打开文档失败：";
inline constexpr sv kDocNotDocx = "文档解析失败：不是有效的 docx 文件";
inline constexpr sv kDocNoBody = "文档解析失败：缺少正文（word/document.xml）";
inline constexpr sv kDocParseFailed = "文档解析失败：";
inline constexpr sv kDocNotRegular = "不是普通文件";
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
inline constexpr sv kWarnFetchFailed0 = "官网抓取失败（";
inline constexpr sv kWarnFetchFailed1 = "）——仅基于业务描述生成";
inline constexpr sv kWarnUnreachable0 = "官网不可达（";
inline constexpr sv kWarnUnreachable1 = "）——仅基于业务描述生成，信息量有限";
inline constexpr sv kUnknownReason = "未知原因";
inline constexpr sv kWarnNoWebsite = "项目未填写官网——仅基于业务描述生成，建议补填官网后重新生成";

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
inline constexpr sv kUserCompetitors = "）；竞品：";
inline constexpr sv kUserDescription = "业务介绍：";
inline constexpr sv kUserDocument = "用户上传的文档（品牌资料，与官网内容冲突时以此为准）：";
inline constexpr sv kUserFence = "---";
inline constexpr sv kUserSite = "官网内容（可能截断，无法从其中确认的信息宁可不写）：";
inline constexpr sv kUserCategories = "请只针对以下分类生成条目，每个分类最多 5 条，有把握几条写几条：";
inline constexpr sv kUserCompetitorRule0 = "竞品差异类须围绕已知竞品（";
inline constexpr sv kUserCompetitorRule1 = "）写；上传文档与官网内容冲突时以上传文档为准。";
inline constexpr sv kNone = "（无）";
inline constexpr sv kNoSiteText = "（无官网内容）";
inline constexpr sv kNoCompetitors = "（未配置竞品）";
inline constexpr sv kNameSeparator = "、";

}  // namespace veltora::knowledge::texts
