/*
 * Builds the HTML fragments of the report pages as strings, appending the parts in document order.
 * page_head opens the document and its body and page_foot closes both, so sections, rows and cells
 * belong between the two. Escaping depends on the parameter: project names, footers, cell texts,
 * messages and audit texts go through append_xml_escaped, while headings, titles, column headers
 * and ready markup are inserted untouched.
 */
#include "reports/page_markup.h"

#include "core/markup.h"
#include "reports/blocks.h"
#include "reports/texts.h"

namespace veltora::reports {

std::string section_html(std::string_view heading, std::string_view body_html) {
  std::string out = "<div class=\"section\"><h2>";
  out += heading;
  out += "</h2>";
  out += body_html;
  out += "</div>";
  return out;
}

std::string chart_title(std::string_view title, bool margin) {
  std::string out = margin ? "<p class=\"chart-title\" style=\"margin-top:14px\">" : "<p class=\"chart-title\">";
  out += title;
  out += "</p>";
  return out;
}

std::string header_row(std::span<const std::string_view> headers) {
  std::string out = "<tr>";
  for (std::string_view h : headers) {
    out += "<th>";
    // Header text is not escaped, so a header holding "<" or "&" has to arrive as markup already.
    out += h;
    out += "</th>";
  }
  out += "</tr>";
  return out;
}

std::string empty_row(int columns, std::string_view message) {
  std::string out = "<tr><td colspan=\"" + std::to_string(columns) + "\">";
  append_xml_escaped(out, message);
  out += "</td></tr>";
  return out;
}

std::string td(std::string_view raw) {
  std::string out = "<td>";
  append_xml_escaped(out, raw);
  out += "</td>";
  return out;
}

std::string td_html(std::string_view html) {
  std::string out = "<td>";
  out += html;
  out += "</td>";
  return out;
}

std::string style_sheet(std::span<const std::string_view> lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    std::string_view line = lines[i];
    // Only the first placeholder of a line is replaced; a second one on the same line would stay
    // in the sheet as it is.
    const size_t at = line.find(texts::kFontPlaceholder);
    if (at == std::string_view::npos) {
      out += line;
    } else {
      out += line.substr(0, at);
      out += texts::kFontStack;
      out += line.substr(at + texts::kFontPlaceholder.size());
    }
  }
  return out;
}

std::string change_cell(double change, std::string_view value_text) {
  // Both bounds are exclusive: 0.5 and -0.5 count as flat and 0.6 as up. NaN fails both
  // comparisons and so is flat too.
  const bool up = change > 0.5, down = change < -0.5;
  std::string out = "<td style=\"color:";
  out += up ? "#52c41a" : down ? "#ff4d4f" : "#94a3b8";
  out += "\">";
  out += up ? texts::kUp : down ? texts::kDown : texts::kFlat;
  out += ' ';
  out += value_text;
  out += "</td>";
  return out;
}

std::string page_head(std::string_view title, std::string_view project_name, std::span<const std::string_view> css) {
  const std::string& font = font_face_block();
  std::string out;
  // Room for the font block plus 64 KiB for the rest, so that appending the font does not make the
  // string grow again.
  out.reserve(font.size() + 64 * 1024);
  out += texts::kDoctype;
  out += title;
  append_xml_escaped(out, project_name);
  out += "</title><style>";
  out += font;
  out += style_sheet(css);
  out += "</style></head><body>";
  return out;
}

std::string page_foot(std::string_view cls, std::string_view name, std::string_view footer, std::string_view closing) {
  std::string out = "<p class=\"";
  out += cls;
  out += "\">";
  append_xml_escaped(out, name);
  out += texts::kFooterSeparator;
  append_xml_escaped(out, footer);
  out += "<br>";
  out += closing;
  out += "</p></body></html>";
  return out;
}

std::string checks_line(const ReportAuditSummary& audit) {
  std::string out(texts::kChecksLead);
  out += std::to_string(audit.checks_total);
  out += texts::kChecksPass;
  out += std::to_string(audit.checks_pass);
  out += texts::kChecksWarn;
  out += std::to_string(audit.checks_warn);
  out += texts::kChecksFail;
  out += std::to_string(audit.checks_fail);
  out += texts::kFooterSeparator;
  append_xml_escaped(out, audit.audited_at);
  return out;
}

std::string issues_line(const ReportAuditSummary& audit) {
  if (audit.top_issues.empty()) return {};
  std::string joined;
  for (size_t i = 0; i < audit.top_issues.size(); ++i) {
    if (i) joined += texts::kIssueSeparator;
    joined += audit.top_issues[i];
  }
  std::string out = "<p class=\"audit-bad\">";
  out += texts::kAuditIssues;
  // The titles are escaped once, after joining, so a "<" in a title can't open a tag inside the
  // paragraph.
  append_xml_escaped(out, joined);
  out += "</p>";
  return out;
}

}  // namespace veltora::reports
