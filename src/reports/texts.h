#pragma once
// Every fixed text of the reports and their charts, in one place. The front end's font build reads
// this folder too, so every character written here is in the embedded report font.

#include <string_view>

namespace veltora::reports::texts {

using sv = std::string_view;

// ---- constants shared by pages and charts ----
inline constexpr sv kFontStack =
    "'VLTR-Report','Source Han Sans SC','Noto Sans SC','PingFang SC','Microsoft YaHei',sans-serif";
inline constexpr sv kSeriesColors[] = {"#1d67f0", "#f59e0b", "#10b981", "#8b5cf6",
                                       "#ef4444", "#0ea5e9", "#64748b", "#0f172a"};
struct Pair {
  sv key;
  sv label;
};
inline constexpr Pair kQuestionTypes[] = {{"brand", "品牌词"}, {"category", "品类词"}, {"competitor", "竞品语境"}};
inline constexpr Pair kAspects[] = {{"price", "价格"}, {"quality", "质量"}, {"service", "服务"}, {"reputation", "口碑"}};

// ---- font block ----
inline constexpr sv kFontStart = "/*font-face-start*/";
inline constexpr sv kFontEnd = "/*font-face-end*/";
inline constexpr sv kFontCommentHead = "/* Font: VLTR-Report — a subset of Noto Sans SC, ";
inline constexpr sv kFontRights = "Copyright 2014-2021 Adobe (http://www.adobe.com/)";
inline constexpr sv kFontLicence = ", SIL Open Font License 1.1, ";
inline constexpr sv kFontLicenceAddress = "http://scripts.sil.org/OFL";
inline constexpr sv kFontFaceHead = "@font-face{font-family:'VLTR-Report';src:url(data:font/woff2;base64,";
inline constexpr sv kFontFaceTail = ") format('woff2-variations');font-weight:100 900;font-display:swap}";
inline constexpr sv kFontAsset = "/fonts/NotoSansSC-App.woff2";

// ---- blocks ----
inline constexpr sv kAvgRankNone = "—";
inline constexpr sv kCardMention = "提及率";
inline constexpr sv kCardFirst = "首提率";
inline constexpr sv kCardTop3 = "Top3 占位";
inline constexpr sv kCardAvgRank = "平均名次";
inline constexpr sv kCardPositive = "正面率";
inline constexpr sv kNoteTag = "AI 解读";
inline constexpr sv kNoteSourceLlm = "解析模型生成";
inline constexpr sv kNoteSourceRule = "规则结论";
inline constexpr sv kNoteSourcePrefix = "· ";
inline constexpr sv kMissingDomain = "-";

// ---- charts ----
inline constexpr sv kEmptyBoxStyle =
    "background:#f8fafc;border:1px dashed #e2e8f0;border-radius:8px;padding:26px 0;text-align:center;color:#94a3b8;"
    "font-size:13px";
inline constexpr sv kEllipsis = "…";
inline constexpr sv kNoData = "暂无数据";
inline constexpr sv kNoTrend = "暂无趋势数据——先运行一轮探测";
inline constexpr sv kNoSentiment = "暂无情绪数据";
inline constexpr sv kNoTypes = "暂无分类型数据";
inline constexpr sv kNoAspects = "维度情绪数据不足（探测回答未含维度标注）";
inline constexpr sv kLegendPositive = "正面";
inline constexpr sv kLegendNeutral = "中性";
inline constexpr sv kLegendNegative = "负面";
inline constexpr sv kNoCount = "—";
inline constexpr sv kCountSuffix = " 条";
inline constexpr sv kGaugeCaption = "总分";
inline constexpr sv kThisRound = "本轮";
inline constexpr sv kLastRound = "上轮";

}  // namespace veltora::reports::texts
