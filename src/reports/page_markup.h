#pragma once
// Small markup helpers shared by the two report pages and the detail sections. Texts passed as
// `raw` are escaped here; markup passed as `html` is inserted as it is.

#include <span>
#include <string>
#include <string_view>

#include "reports/inputs.h"

namespace veltora::reports {

// `<div class="section"><h2>heading</h2>` + body + `</div>`.
std::string section_html(std::string_view heading, std::string_view body_html);

// `<p class="chart-title">` (with style "margin-top:14px" when `margin`) + title + `</p>`.
std::string chart_title(std::string_view title, bool margin = false);

// `<tr>` + one `th` per header + `</tr>`.
std::string header_row(std::span<const std::string_view> headers);

// A row with a single cell spanning `columns`, holding the escaped message.
std::string empty_row(int columns, std::string_view message);

// `<td>` + escaped text + `</td>`, and the same around ready markup.
std::string td(std::string_view raw);
std::string td_html(std::string_view html);

// The style sheet lines joined by line feeds, "__FONT__" replaced by the report font stack.
std::string style_sheet(std::span<const std::string_view> lines);

// The signed change cell: `<td style="color:C">` + sign + " " + text + `</td>`; up when change > 0.5,
// down when below -0.5, grey dash otherwise.
std::string change_cell(double change, std::string_view value_text);

// "<!doctype html>…<title>" + title + escaped project + "</title><style>" + font block + style sheet +
// "</style></head><body>".
std::string page_head(std::string_view title, std::string_view project_name, std::span<const std::string_view> css);

// `<p class="{cls}">` + escaped name + " · " + escaped footer + `<br>` + closing text + `</p></body></html>`.
std::string page_foot(std::string_view cls, std::string_view name, std::string_view footer, std::string_view closing);

// "检查 N 项：通过 P / 待优化 W / 未通过 F · " + escaped audit time.
std::string checks_line(const ReportAuditSummary& audit);

// `<p class="audit-bad">待改进：` + the escaped issue titles joined by "、" + `</p>`, or "" without issues.
std::string issues_line(const ReportAuditSummary& audit);

}  // namespace veltora::reports
