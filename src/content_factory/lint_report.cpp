#include "content_factory/lint_report.h"

#include "core/json_text.h"

#include <utility>

namespace veltora::content_factory {

namespace {

void append_member(std::string& out, std::string_view key, std::string_view text) {
  out += '"';
  out += key;
  out += "\":";
  append_json_string(out, text);
}

void append_member(std::string& out, std::string_view key, uint64_t number) {
  out += '"';
  out += key;
  out += "\":";
  append_json_number(out, number);
}

void append_finding(std::string& out, const LintFinding& f, ReportKeys keys) {
  out += '{';
  if (keys == ReportKeys::Declared) {
    append_member(out, "rule_id", f.rule_id);
    out += ',';
    append_member(out, "severity", f.severity);
    out += ',';
    append_member(out, "message", f.message);
    out += ',';
    append_member(out, "line_no", f.line_no);
    out += ',';
    append_member(out, "excerpt", f.excerpt);
    out += ',';
    append_member(out, "suggest", f.suggest);
  } else {
    append_member(out, "excerpt", f.excerpt);
    out += ',';
    append_member(out, "line_no", f.line_no);
    out += ',';
    append_member(out, "message", f.message);
    out += ',';
    append_member(out, "rule_id", f.rule_id);
    out += ',';
    append_member(out, "severity", f.severity);
    out += ',';
    append_member(out, "suggest", f.suggest);
  }
  out += '}';
}

void append_stats(std::string& out, const LintStats& s, ReportKeys keys) {
  const std::pair<std::string_view, uint64_t> declared[] = {
      {"body_chars", s.body_chars},     {"headings", s.headings},   {"tables", s.tables},
      {"bold_total", s.bold_total},     {"bold_lead_paras", s.bold_lead_paras},
      {"prose_colons", s.prose_colons}, {"dashes", s.dashes},       {"avg_sentence_len", s.avg_sentence_len},
  };
  const std::pair<std::string_view, uint64_t> sorted[] = {
      {"avg_sentence_len", s.avg_sentence_len}, {"bold_lead_paras", s.bold_lead_paras}, {"bold_total", s.bold_total},
      {"body_chars", s.body_chars},             {"dashes", s.dashes},                   {"headings", s.headings},
      {"prose_colons", s.prose_colons},         {"tables", s.tables},
  };
  out += '{';
  bool first = true;
  for (const auto& [key, value] : keys == ReportKeys::Declared ? declared : sorted) {
    if (!first) out += ',';
    first = false;
    append_member(out, key, value);
  }
  out += '}';
}

// The report's text in pieces (the head, each finding, the tail), handed to `sink` one after the
// other, so a report of a million findings never exists twice or as a tree of values.
template <class Sink>
void write_pieces(const LintReport& report, ReportKeys keys, Sink&& sink) {
  std::string piece = R"({"findings":[)";
  sink(piece);
  bool first = true;
  for (const LintFinding& f : report.findings) {
    piece.clear();
    if (!first) piece += ',';
    first = false;
    append_finding(piece, f, keys);
    sink(piece);
  }
  piece = "],";
  if (keys == ReportKeys::Declared) {
    piece += R"("stats":)";
    append_stats(piece, report.stats, keys);
    piece += ',';
    append_member(piece, "score", uint64_t{report.score});
    piece += ',';
    append_member(piece, "grade", report.grade);
  } else {
    append_member(piece, "grade", report.grade);
    piece += ',';
    append_member(piece, "score", uint64_t{report.score});
    piece += R"(,"stats":)";
    append_stats(piece, report.stats, keys);
  }
  piece += '}';
  sink(piece);
}

// Room for the whole text at once: growing a string of hundreds of megabytes by doubling would hold
// the old and the new buffer together. Escapes are rare, so a little slack covers them.
std::size_t expected_size(const LintReport& report) {
  std::size_t bytes = 512 + report.grade.size();
  for (const LintFinding& f : report.findings) {
    bytes += 96 + f.rule_id.size() + f.severity.size() + f.message.size() + f.excerpt.size() + f.suggest.size();
  }
  return bytes + bytes / 64;
}

}  // namespace

std::string write_lint_report_json(const LintReport& report, ReportKeys keys) {
  std::string out;
  out.reserve(expected_size(report));
  write_pieces(report, keys, [&](std::string_view piece) { out.append(piece); });
  return out;
}

std::string write_lint_report_json_string(const LintReport& report) {
  std::string out;
  // Each key's and each text's two quotation marks gain a backslash.
  out.reserve(expected_size(report) + report.findings.size() * 24);
  out += '"';
  write_pieces(report, ReportKeys::Declared, [&](std::string_view piece) { append_json_string_body(out, piece); });
  out += '"';
  return out;
}

}  // namespace veltora::content_factory
