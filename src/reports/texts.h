/*
 * Supplies the wording, style rules and table headers of the full and the brief report as
 * compile-time string views. Sentences that carry values are cut where a value goes in, and the
 * pieces keep their own spaces, brackets and units, so the pieces of one sentence have to be
 * changed together. The order of a header array is the column order that the row-building code has
 * to follow. Some constants are HTML or CSS and not plain text, so they must reach the page
 * unescaped.
 */
#pragma once
// Every fixed text of the reports and their charts, in one place. The front end's font build reads
// this folder too, so every character written here is in the embedded report font.

#include <string_view>

namespace veltora::reports::texts {

using sv = std::string_view;

// ---- constants shared by pages and charts ----
inline constexpr sv kFontStack =
    "'VLTR-Report','VLTR-Symbols','Source Han Sans SC','Noto Sans SC','PingFang SC','Microsoft YaHei',sans-serif";
// Position decides which series gets which colour, so a reorder recolours charts. The first entry
// is the blue that both style sheets use for card numbers.
inline constexpr sv kSeriesColors[] = {"#1d67f0", "#f59e0b", "#10b981", "#8b5cf6",
                                       "#ef4444", "#0ea5e9", "#64748b", "#0f172a"};
// Joins a key as it stands in the data with the label the reader sees.
struct Pair {
  sv key;
  sv label;
};
// Same order as the types named in the kSection5 heading.
inline constexpr Pair kQuestionTypes[] = {{"brand", "品牌词"}, {"category", "品类词"}, {"competitor", "竞品语境"}};
// Same order as the aspects named in kAspectChartTitle; a change here needs the same change there.
inline constexpr Pair kAspects[] = {{"price", "价格"}, {"quality", "质量"}, {"service", "服务"}, {"reputation", "口碑"}};

// ---- font block ----
inline constexpr sv kFontStart = "/*font-face-start*/";
// Both markers are complete CSS comments, so they can stay in the finished style sheet without
// effect.
inline constexpr sv kFontEnd = "/*font-face-end*/";
// Opens a CSS comment that neither this piece nor the rights, licence and address pieces close.
// The code that joins them has to add the closing mark, or the rules after it would be swallowed
// by the comment.
inline constexpr sv kFontCommentHead = "/* Font: VLTR-Report — a subset of Noto Sans SC, ";
inline constexpr sv kFontRights = "Copyright 2014-2021 Adobe (http://www.adobe.com/)";
inline constexpr sv kFontLicence = ", SIL Open Font License 1.1, ";
inline constexpr sv kFontLicenceAddress = "http://scripts.sil.org/OFL";
// Ends right after the comma of the data address, so the base64 text has to follow with nothing
// between. Embedding the font this way lets a saved report show it without a second file.
inline constexpr sv kFontFaceHead = "@font-face{font-family:'VLTR-Report';src:url(data:font/woff2;base64,";
// Starts with the bracket that closes the url. The weight range declares one variable font for all
// weights from 100 to 900, which serves the 500, 700 and 800 used in the style sheets.
inline constexpr sv kFontFaceTail = ") format('woff2-variations');font-weight:100 900;font-display:swap}";
inline constexpr sv kFontAsset = "/fonts/NotoSansSC-App.woff2";
// The marks and symbols Noto Sans SC lacks, a second small font the front end ships too.
inline constexpr sv kSymbolsComment =
    "/* Font: VLTR-Symbols — a subset of Symbola, Copyright (C) 2007-2015 George Douros, free for any use */";
// A separate family, not a second source of the first one. kFontStack lists it second, so the
// browser turns to it for a character that the first family lacks.
inline constexpr sv kSymbolsFaceHead = "@font-face{font-family:'VLTR-Symbols';src:url(data:font/woff2;base64,";
// No weight range is given here, so the face is registered with normal weight only.
inline constexpr sv kSymbolsFaceTail = ") format('woff2');font-display:swap}";
inline constexpr sv kSymbolsAsset = "/fonts/VLTR-Symbols.woff2";

// ---- blocks ----
inline constexpr sv kAvgRankNone = "—";
// The five card labels start here. Both style sheets lay the cards out in a grid of five columns,
// so a sixth card would wrap on to a new row.
inline constexpr sv kCardMention = "提及率";
inline constexpr sv kCardFirst = "首提率";
inline constexpr sv kCardTop3 = "Top3 占位";
inline constexpr sv kCardAvgRank = "平均名次";
inline constexpr sv kCardPositive = "正面率";
inline constexpr sv kNoteTag = "AI 解读";
// This and the next text tell the reader whether a note was written by a model or by the fixed
// rules.
inline constexpr sv kNoteSourceLlm = "解析模型生成";
inline constexpr sv kNoteSourceRule = "规则结论";
inline constexpr sv kNoteSourcePrefix = "· ";
// A plain hyphen, as in kMissingRank, while kAvgRankNone and kNoCount use the long dash.
inline constexpr sv kMissingDomain = "-";

// ---- charts ----
inline constexpr sv kEmptyBoxStyle =
    "background:#f8fafc;border:1px dashed #e2e8f0;border-radius:8px;padding:26px 0;text-align:center;color:#94a3b8;"
    "font-size:13px";
// One character but three bytes in UTF-8, which matters to code that measures a shortened label in
// bytes.
inline constexpr sv kEllipsis = "…";
inline constexpr sv kNoData = "暂无数据";
inline constexpr sv kNoTrend = "暂无趋势数据——先运行一轮探测";
inline constexpr sv kNoSentiment = "暂无情绪数据";
// The short wording; kNoTypeRows is the longer one for the table and also says where question
// types are set.
inline constexpr sv kNoTypes = "暂无分类型数据";
inline constexpr sv kNoAspects = "维度情绪数据不足（探测回答未含维度标注）";
inline constexpr sv kLegendPositive = "正面";
inline constexpr sv kLegendNeutral = "中性";
inline constexpr sv kLegendNegative = "负面";
inline constexpr sv kNoCount = "—";
// The leading space parts the unit from its number, as in "12 条".
inline constexpr sv kCountSuffix = " 条";
inline constexpr sv kGaugeCaption = "总分";
inline constexpr sv kThisRound = "本轮";
inline constexpr sv kLastRound = "上轮";

// ---- page texts shared by both documents ----
inline constexpr sv kDoctype = "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>";
// Stands in the body rule of both style sheets and has to be replaced by a font list. Left in
// place it would read as an unknown family name, and the page would fall back to the browser's
// default font.
inline constexpr sv kFontPlaceholder = "__FONT__";
inline constexpr sv kNoPlatforms = "暂无平台数据";
inline constexpr sv kNoProbeRows = "暂无探测数据，请先运行一轮探测";
inline constexpr sv kFirstRound = "首轮监测";
// Ends in a space because the change in score follows directly.
inline constexpr sv kVersusLast = "较上轮 ";
// Together with kWeightLead it makes an audit weight cell: a weight of 20 reads "权重 20 分".
inline constexpr sv kPointsSuffix = " 分";
inline constexpr sv kUp = "↑";
inline constexpr sv kDown = "↓";
inline constexpr sv kFlat = "—";
inline constexpr sv kOwnSite = "本品牌官网";
inline constexpr sv kCompetitorSiteHead = "竞品「";
// Carries the bracket that kCompetitorSiteHead opens, so the two are used as a pair around the
// name.
inline constexpr sv kCompetitorSiteTail = "」官网";
inline constexpr sv kUnnamedCompetitor = "?";
inline constexpr sv kFooterSeparator = " · ";
// The audit's wording for the own site; kOwnSite is the one used for citation rows and bars.
inline constexpr sv kAuditOwn = "本项目官网";
inline constexpr sv kAuditCompetitor = "竞品官网";
inline constexpr sv kAuditIssues = "待改进：";
// The Chinese enumeration comma, for lists inside a sentence.
inline constexpr sv kIssueSeparator = "、";

// ---- full report ----
inline constexpr sv kFullTitle = "GEO 诊断报告 - ";
inline constexpr sv kFullHeading = " GEO 诊断报告";
// Each array element holds whole rules with balanced braces, so the elements can be joined with or
// without a separator. The print block is one element made of two adjacent literals; a comma
// between them would cut the media rule in half. The exact colour setting keeps backgrounds, which
// browsers otherwise tend to drop when printing.
inline constexpr sv kFullCss[] = {
    "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}",
    "body{font-family:__FONT__;max-width:960px;margin:24px auto;padding:0 12px;color:#1e293b;background:#f6f8fb}",
    "h1{font-size:22px;margin:18px 0 4px}",
    "h2{font-size:15px;margin:0 0 14px;padding-left:10px;border-left:4px solid #1d67f0;line-height:1.4;color:#0f172a}",
    ".section{background:#fff;border-radius:12px;padding:18px 22px;margin:14px 0;box-shadow:0 1px 3px rgba(15,23,42,.06)}",
    "table{border-collapse:collapse;width:100%;font-size:13px}",
    "td,th{border:1px solid #e8eef5;padding:6px 8px;text-align:left}",
    "th{background:#f1f5f9;color:#475569;font-weight:500}",
    ".meta{color:#64748b;font-size:12px}",
    ".chart-title{color:#64748b;font-size:12px;margin:0 0 6px}",
    ".wm{background:#fffbeb;border:1px solid #fcd34d;padding:8px 12px;font-size:12px;border-radius:6px;margin-top:10px}",
    ".score-head{display:flex;align-items:center;gap:24px;flex-wrap:wrap}",
    ".score-info .big{font-size:40px;font-weight:800;color:#1d67f0;line-height:1.1}",
    ".delta-up{color:#52c41a}.delta-down{color:#ff4d4f}.delta-flat{color:#94a3b8}",
    ".five{display:grid;grid-template-columns:repeat(5,1fr);gap:10px;margin-top:16px}",
    ".card{background:#f8fafc;border-radius:10px;padding:12px 6px;text-align:center}",
    ".card .num{font-size:20px;font-weight:700;color:#1d67f0}",
    ".card .lbl{font-size:11px;color:#64748b;margin-top:4px}",
    ".charts-row{display:flex;gap:16px;flex-wrap:wrap;align-items:flex-start}",
    ".charts-row>div{flex:1 1 380px;min-width:300px}",
    ".ai-note{background:#f0f7ff;border:1px solid #d7e6fb;border-radius:8px;padding:10px 14px;font-size:13px;line-height:1.75;margin-top:14px}",
    ".ai-note .tag{display:inline-block;font-size:11px;color:#1d67f0;background:#dbeafe;border-radius:4px;padding:1px 7px;margin-right:8px}",
    ".ai-note .src{color:#94a3b8;font-size:11px;margin-left:8px}",
    ".audit-facts{font-size:13px;line-height:1.8}",
    ".audit-big{font-size:30px;font-weight:800;color:#1d67f0}",
    ".audit-bad{font-size:12px;color:#b45309;margin:6px 0 0}",
    ".foot{color:#94a3b8;font-size:11px;text-align:center;margin:18px 0 8px;line-height:1.8}",
    // Printed and saved as PDF on A4, whatever the browser's locale would choose.
    "@page{size:A4}",
    // A section runs on over the page break; what cannot be cut (a row, a card, a chart, a note) moves
    // on whole and a title stays with what follows it, so a page is left blank only at a section's end.
    "@media print{body{background:#fff}.section{box-shadow:none;border:1px solid #e2e8f0}"
    "h1,h2,.chart-title{break-after:avoid}tr,.card,.ai-note,.wm,.score-head,.charts-row>div,svg{break-inside:avoid}}",
};
// The pieces of the line under the heading, in reading order: project, brand, time and version.
// The bracket opened by kFullMetaVersion is closed by kFullMetaEnd.
inline constexpr sv kFullMetaProject = "项目：";
inline constexpr sv kFullMetaBrand = "｜品牌：";
inline constexpr sv kFullMetaTime = "｜生成时间：";
inline constexpr sv kFullMetaVersion = "（Veltora v";
inline constexpr sv kFullMetaEnd = "）";
inline constexpr sv kFullNoticeLead = "口径说明：";
inline constexpr sv kFullNotice =
    "本报告数据来自各平台官方 API（带联网插件）探测。API 口径与手机 APP 实际展示存在差异（已在附录口径卡中标注一致性），报告结论请以趋势与相对对比为主。";
inline constexpr sv kSection1 = "一、品牌可见性总览";
inline constexpr sv kScoreLead = "品牌可见性总分";
inline constexpr sv kScoreOutOf = "（满分 100）";
// Goes before the sample count and kSamplesTail after it: 120 samples read " · 本轮 120 条采样".
inline constexpr sv kThisRoundLead = " · 本轮 ";
inline constexpr sv kSamplesTail = " 条采样";
// Only describes the calculation, so a change of weights in the code has to be repeated here. The
// weights add up to 1, which keeps the score within 100 while each part is between 0 and 1. Parts
// of 0.6, 0.5 and 0.8 give 100×(0.3 + 0.15 + 0.16) = 61.
inline constexpr sv kFormula = "公式：100×(0.5×提及率 + 0.3×名次分 + 0.2×情绪分)";
inline constexpr sv kSection2 = "二、平台对比";
inline constexpr sv kScoreBarsTitle = "各平台可见性得分";
inline constexpr sv kPlatformTableTitle = "各平台得分与最新一轮";
// Seven columns; the brief report's table also has seven but ends in the positive rate instead of
// the sentiment score.
inline constexpr sv kPlatformHeaders[] = {"平台", "可见性得分", "提及率", "首提率", "Top3 占位", "平均名次", "情绪分"};
inline constexpr sv kChangesTitle = "各平台提及率环比（vs 上轮）";
inline constexpr sv kChangeHeaders[] = {"平台", "提及率 Δ"};
// Percentage points, not percent: a rate that goes from 40% to 45% changes by 5pp.
inline constexpr sv kPointsUnit = "pp";
inline constexpr sv kMissingRank = "-";
inline constexpr sv kSection3 = "三、按日趋势";
inline constexpr sv kOverallSeries = "整体";
// Promises the reader a dashed line for the weighted overall series, so the chart's drawing has to
// keep to it.
inline constexpr sv kTrendTitle = "各平台提及率走势（虚线为整体加权）";
inline constexpr sv kDayTableTitle = "按日明细";
inline constexpr sv kDayHeaders[] = {"平台", "日期", "提及率", "平均名次", "情绪分", "样本"};
inline constexpr sv kNoDayRows = "暂无趋势数据";
inline constexpr sv kSection4 = "四、情绪与口碑";
inline constexpr sv kSentimentChartTitle = "各平台回答情绪分布";
inline constexpr sv kAspectChartTitle = "口碑维度（价格/质量/服务/口碑 正面占比）";
inline constexpr sv kSentimentTableTitle = "情绪明细（最新一轮）";
// sentiment_section_html writes its cells in this order and passes 5 to empty_row, so a new column
// means a change in both places.
inline constexpr sv kSentimentHeaders[] = {"平台", "正面", "中性", "负面", "正面率"};
inline constexpr sv kSection5 = "五、问题类型表现（品牌词 / 品类词 / 竞品语境）";
inline constexpr sv kTypeChartTitle = "分类型提及率：本轮 vs 上轮";
inline constexpr sv kTypeTableTitle = "分类型明细";
// The same tie holds for question_type_section_html: five cells a row, and a 5 for the empty row.
inline constexpr sv kTypeHeaders[] = {"类型", "本轮提及率", "上轮提及率", "环比", "样本"};
inline constexpr sv kNoTypeRows = "暂无分类型数据（可在「项目」页为问题标注类型后探测）";
inline constexpr sv kSection6 = "六、AI 引用信源（API 口径）";
inline constexpr sv kNoCitations = "暂无引用数据——先运行一轮探测";
inline constexpr sv kNoCitedDomains = "暂无常被引用的域名";
inline constexpr sv kNoCitationRows = "暂无引用数据";
inline constexpr sv kCountUnit = "次";
inline constexpr sv kSiteBarsTitle = "官网被引对比";
// The limit of eight and the meaning of the colours are plain words here, so they have to be kept
// in step with the bars that domain_citation_bars returns.
inline constexpr sv kDomainBarsTitle = "被引域名 Top 8（品牌蓝=本品牌官网 · 琥珀=竞品官网 · 青=第三方）";
inline constexpr sv kSourceTableTitle = "信源明细";
// The first column takes a site label in the site rows and a category in the domain rows.
inline constexpr sv kSourceHeaders[] = {"类别 / 站点", "域名", "被引次数", "引用份额"};
inline constexpr sv kSection7 = "七、官网 GEO 体检摘要";
inline constexpr sv kAuditBarsTitle = "各检查组得分";
inline constexpr sv kAuditFactsTitle = "体检概况";
// Stands between the audit score and the audited address; the spaces on both sides are part of the
// text.
inline constexpr sv kAuditScoreTail = " 分 · ";
// Wraps either kAuditOwn or kAuditCompetitor, together with kAuditKindClose.
inline constexpr sv kAuditKindOpen = "（";
inline constexpr sv kAuditKindClose = "）";
// First of four pieces with a count after each. With 20 checks they read "检查 20 项：通过 15 / 待优化 3 /
// 未通过 2".
inline constexpr sv kChecksLead = "检查 ";
inline constexpr sv kChecksPass = " 项：通过 ";
inline constexpr sv kChecksWarn = " / 待优化 ";
inline constexpr sv kChecksFail = " / 未通过 ";
// Three columns, in the order audit_section_html writes label, score and weight.
inline constexpr sv kAuditHeaders[] = {"检查组", "得分", "权重"};
inline constexpr sv kOutOf100 = " / 100";
inline constexpr sv kWeightLead = "权重 ";
inline constexpr sv kAppendix = "附录：口径与稳定性";
inline constexpr sv kCalibreTitle = "平台口径卡（API 口径与手机 APP 一致性）";
inline constexpr sv kCalibreHeaders[] = {"平台", "校准状态", "口径说明"};
// Ends in a space because a value follows; kNotCalibrated is complete by itself.
inline constexpr sv kCalibrated = "已校准 ";
inline constexpr sv kNotCalibrated = "未校准";
inline constexpr sv kStabilityTitle = "最新一轮采样稳定性（同问题多次采样中结论一致的比例）";
inline constexpr sv kStabilityHeaders[] = {"平台", "问题数", "结论一致", "一致率"};
inline constexpr sv kFullFooter =
    "本报告中的指标基于各 AI 平台 API 返回内容自动聚合；AI 参与生成的分析内容仅供参考，请以实际业务判断为准。报告仅供内部参考使用。";

// ---- brief report ----
inline constexpr sv kBriefTitle = "GEO 可见性简报 - ";
inline constexpr sv kBriefHeading = " GEO 可见性简报";
// Shares class names such as .card, .ai-note and .meta with kFullCss but gives them other sizes,
// so the two lists are not meant for one page: the later rules would override the earlier. A
// colour or class changed in one list has to be looked up in the other.
inline constexpr sv kBriefCss[] = {
    "body{font-family:__FONT__;max-width:720px;margin:40px auto;padding:0 24px;color:#1e293b;background:#f8fafc}",
    "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}",
    "h1{font-size:20px;text-align:center;margin-bottom:4px}",
    "h2{font-size:14px;margin:28px 0 10px;color:#475569}",
    ".hero{background:linear-gradient(135deg,#1d67f0,#4a9eff);border-radius:16px;padding:24px 30px;color:#fff;margin:20px 0;display:flex;align-items:center;gap:26px;flex-wrap:wrap}",
    ".hero-donut{flex:none}",
    ".hero .score{font-size:52px;font-weight:800;line-height:1.1}",
    ".hero .label{font-size:13px;opacity:.9;margin-top:4px}",
    ".hero .delta{font-size:13px;margin-top:6px;opacity:.95}",
    ".grid{display:grid;grid-template-columns:repeat(5,1fr);gap:10px;margin:16px 0}",
    ".card{background:#fff;border-radius:12px;padding:14px 6px;text-align:center;box-shadow:0 1px 3px rgba(0,0,0,.06)}",
    ".card .num{font-size:22px;font-weight:700;color:#1d67f0}",
    ".card .lbl{font-size:11px;color:#64748b;margin-top:4px}",
    ".rank{background:#fff;border-radius:12px;padding:16px;margin:12px 0;box-shadow:0 1px 3px rgba(0,0,0,.06)}",
    ".chart-block{padding:12px 16px}",
    "table{width:100%;border-collapse:collapse;font-size:13px}",
    "th{text-align:left;padding:6px 8px;background:#f1f5f9;border-radius:4px;color:#64748b;font-weight:500}",
    "td{padding:7px 8px;border-bottom:1px solid #f1f5f9}",
    ".bullets{background:#fff;border-radius:12px;padding:14px 18px;margin:12px 0;box-shadow:0 1px 3px rgba(0,0,0,.06);list-style:none}",
    ".bullets li{padding:5px 0;font-size:13px;line-height:1.6;display:flex;gap:8px;align-items:baseline}",
    ".bullets .dot{flex:none;width:8px;height:8px;border-radius:50%;display:inline-block;transform:translateY(-1px)}",
    ".ai-note{background:#f0f7ff;border:1px solid #d7e6fb;border-radius:12px;padding:12px 16px;font-size:13px;line-height:1.75;margin:12px 0}",
    ".ai-note .tag{display:inline-block;font-size:11px;color:#1d67f0;background:#dbeafe;border-radius:4px;padding:1px 7px;margin-right:8px}",
    ".ai-note .src{color:#94a3b8;font-size:11px;margin-left:8px}",
    ".audit-line{display:flex;align-items:baseline;gap:8px;margin-top:6px}",
    ".audit-score{font-size:30px;font-weight:800;color:#1d67f0}",
    ".audit-lbl{font-size:12px;color:#64748b}",
    ".audit-meta{font-size:12px;color:#64748b;margin:4px 0 0}",
    ".audit-bad{font-size:12px;color:#b45309;margin:6px 0 0}",
    ".meta{color:#94a3b8;font-size:11px;text-align:center;margin-top:24px;line-height:1.7}",
    "@page{size:A4}",
    "@media print{body{background:#fff}.rank,.bullets,.ai-note,.card{box-shadow:none;border:1px solid #e2e8f0}}",
};
// Ends in a space so that the count of this round's samples can follow.
inline constexpr sv kBriefScoreLabel = "品牌可见性总分（满分 100）· 本轮 ";
inline constexpr sv kBriefPlatforms = "各平台表现";
inline constexpr sv kBriefPlatformHeaders[] = {"平台", "得分", "提及率", "首提率", "Top3", "平均名次", "正面率"};
inline constexpr sv kBriefTrend = "整体提及率走势";
inline constexpr sv kBriefSentiment = "回答情绪";
inline constexpr sv kAllAnswers = "全部回答";
inline constexpr sv kBriefConclusions = "核心结论";
inline constexpr sv kNoConclusions = "暂无监测数据，运行一轮探测后自动生成结论";
// Opens the sentence about the best platform. The name, score, mention rate and average rank go in
// after this piece and the next three, in that order.
inline constexpr sv kBestHead = "「";
inline constexpr sv kBestScore = "」表现最好：得分 ";
inline constexpr sv kBestMention = "，提及率 ";
inline constexpr sv kBestRank = "，平均名次 ";
inline constexpr sv kLowFirstHead = "品牌较少被第一个提到（首提率 ";
// Holds both the percent sign and the closing bracket, so the value goes in as a bare number: 8
// reads "（首提率 8%）". kLowTop3Tail works the same way.
inline constexpr sv kLowFirstTail = "%），可在与品类相关的问题里强化品牌关联度";
inline constexpr sv kLowTop3Head = "进入前 3 名的回答占位偏低（";
inline constexpr sv kLowTop3Tail = "%），排名靠后会明显影响被引用的机会";
// Takes two values, first the count and then its share: 4 negative answers out of 40 read "出现负面表述
// 4 条（占 10%）".
inline constexpr sv kNegativeHead = "出现负面表述 ";
inline constexpr sv kNegativeMiddle = " 条（占 ";
inline constexpr sv kNegativeTail = "%），建议排查负面内容的来源与措辞";
inline constexpr sv kScoreUpHead = "总分较上轮提升 ";
inline constexpr sv kScoreUpTail = " 分，当前策略有效，可保持现有节奏";
// The wording already says which way the score went, so the number belongs here without a minus
// sign. The same goes for the plus in kScoreUpHead.
inline constexpr sv kScoreDownHead = "总分较上轮回落 ";
inline constexpr sv kScoreDownTail = " 分，建议关注竞品动作与问题覆盖面";
inline constexpr sv kScoreFlat = "总分与上轮基本持平";
inline constexpr sv kRivalHead = "竞品「";
inline constexpr sv kRivalUnnamed = "竞品";
inline constexpr sv kRivalCited = "」官网被 AI 引用 ";
// Follows the competitor's count and opens the bracket for the brand's own, which kRivalTail
// closes: 12 against 5 reads "12 次，高于本品牌（5 次）".
inline constexpr sv kRivalAbove = " 次，高于本品牌（";
inline constexpr sv kRivalTail = " 次），可加强官网内容的可引用性";
inline constexpr sv kBriefSources = "AI 引用信源速览";
// Three columns, without the share that kSourceHeaders has.
inline constexpr sv kBriefSourceHeaders[] = {"对象", "域名", "被引次数"};
inline constexpr sv kOftenCited = "常被引用：";
inline constexpr sv kBriefAudit = "官网 GEO 体检";
// Opens a bracket straight after the score, so the text that follows has to close it.
inline constexpr sv kAuditLblHead = "分（";
inline constexpr sv kBriefFooter =
    "数据来自各平台官方 API 自动探测，与手机 APP 实际展示存在口径差异，结论请以趋势与相对对比为主。AI 解读内容由解析模型生成或规则聚合，仅供参考。";

}  // namespace veltora::reports::texts
